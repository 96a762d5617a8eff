/*
 * Checks that PatchManager::create prepares its folders and that check_for_patches counts what is
 * still pending. The fixture redirects TMPDIR into its own temporary folder, so the work folder
 * lands there instead of in the system's. The counting test serves a signed list from a local
 * nginx, then marks patches in the manager's record between two checks.
 */
#include "core/patcher/patch_manager.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "core/patcher/applied_record.h"
#include "support/nginx_server.h"
#include "support/scoped_environment.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using test::TempDir;

// Creates the folder before handing back its path, so that TMPDIR names an existing directory from
// the moment it is set.
std::string made_folder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    return path.string();
}

class PatchManagerTest : public ::testing::Test {
protected:
    TempDir world;
    // Must follow world, whose path it uses while the members are being initialised.
    test::ScopedEnvironment temporary{"TMPDIR", made_folder(world / "tmp")};
    log::Capture capture;

    Config config_for(const std::filesystem::path& game) {
        Config config = default_config();
        config.app.game_directory = game.string();
        return config;
    }
};

TEST_F(PatchManagerTest, PreparesTheGameFolderRecordFolderAndWorkFolder) {
    // Neither "games" nor "client" exists yet, so create has to make the whole chain down to
    // .patch_cache.
    const auto game = world / "games" / "client";
    auto manager = PatchManager::create(config_for(game));
    ASSERT_TRUE(manager) << manager.error().to_string();
    EXPECT_TRUE(std::filesystem::is_directory(game / ".patch_cache"));
    EXPECT_EQ(manager->patcher.applied_record_path, game / ".patch_cache" / "applied_patches.txt");
    EXPECT_EQ(manager->work_dir, world / "tmp" / "zelk_patcher");
    EXPECT_TRUE(std::filesystem::is_directory(manager->work_dir));
    EXPECT_EQ(manager->downloader.max_concurrent_chunks(), 4u);
    EXPECT_EQ(manager->config, config_for(game));
}

TEST_F(PatchManagerTest, AWorkFolderFailureLeavesThePatchCache) {
    const auto game = world / "client";
    // A regular file already has the work folder's name, so that folder cannot be made.
    test::write_file(world / "tmp" / "zelk_patcher", "a file where the folder belongs");
    auto manager = PatchManager::create(config_for(game));
    ASSERT_FALSE(manager);
    EXPECT_EQ(manager.error().kind(), CoreError::Kind::Io);
    // The cache folder is there despite the failure: it is created before the work folder and is
    // not removed again.
    EXPECT_TRUE(std::filesystem::is_directory(game / ".patch_cache"));
}

TEST_F(PatchManagerTest, CountsPendingPatches) {
    TempDir site;
    test::NginxServer server(site.path());
    const auto pair = test::SigningKeyPair::generate();
    test::write_file(site / "patchlist.txt", "a.thor\nb.thor\n");
    pair.sign_file(site / "patchlist.txt");

    Config config = config_for(world / "client");
    config.patcher.patch_list_url = server.url() + "/patchlist.txt";
    // Resolves to the same address as patch_list_url once the file name is added, and duplicates
    // are dropped, so only one candidate remains.
    config.patcher.mirrors = {{"local", server.url(), 0}};
    config.patcher.signing_public_key = pair.public_key_text();
    auto manager = PatchManager::create(config);
    ASSERT_TRUE(manager) << manager.error().to_string();

    EXPECT_EQ(check_for_patches(*manager), 2u);
    ASSERT_TRUE(mark_patch_applied(manager->patcher.applied_record_path, "a.thor"));
    ASSERT_TRUE(mark_patch_applied(manager->patcher.applied_record_path, "b.thor"));
    // The same manager now reports 0, so the record is read again on each check and not remembered
    // from creation.
    EXPECT_EQ(check_for_patches(*manager), 0u);
    // Each check logs two lines under this target; the downloader's own messages use another
    // target and do not appear.
    EXPECT_EQ(capture.messages(log::Level::Info, "zelk_core::patcher"),
              (std::vector<std::string>{"Checking for available patches", "Found 2 patches available for download",
                                        "Checking for available patches",
                                        "No patches available, client is up to date"}));
}

}  // namespace
}  // namespace zelk::core
