/*
 * Builds a PatchRunSetup inside a temporary directory and checks what it prepared: the folders on
 * disk, the two HTTP clients, the error when the work folder cannot be made, and the count of
 * pending patches. The fixture points TMPDIR into that directory, so the work folder lands there
 * and not in the system's own temporary folder. The last test uses the setup against a local nginx
 * server with a signed patch list and marks patches applied between two checks.
 */
#include "core/patcher/patch_run_setup.h"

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

// Returns the path as a string once the folder exists, so it can be called inside a member
// initializer. A folder that is already there is accepted.
std::string made_folder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    return path.string();
}

class PatchRunSetupTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so world has to stand before the guard whose
    // initializer makes a folder in it.
    TempDir world;
    test::ScopedEnvironment temporary{"TMPDIR", made_folder(world / "tmp")};
    log::Capture capture;

    // Only names the game folder and does not create it, so a folder found afterwards was made by
    // create.
    Config config_for(const std::filesystem::path& game) {
        Config config = default_config();
        config.app.game_directory = game.string();
        return config;
    }
};

TEST_F(PatchRunSetupTest, PreparesTheGameFolderRecordFolderAndWorkFolder) {
    const auto game = world / "games" / "client";
    auto setup = PatchRunSetup::create(config_for(game));
    ASSERT_TRUE(setup) << setup.error().to_string();
    EXPECT_TRUE(std::filesystem::is_directory(game / ".patch_cache"));
    EXPECT_EQ(setup->patch_list.applied_record_path, game / ".patch_cache" / "applied_patches.txt");
    EXPECT_EQ(setup->work_dir, world / "tmp" / "zelk_patcher");
    EXPECT_TRUE(std::filesystem::is_directory(setup->work_dir));
    EXPECT_EQ(setup->downloader.max_concurrent_chunks(), 4u);
    EXPECT_EQ(setup->config, config_for(game));
}

// A run keeps two clients, each with a pool of its own: the patch list's and the
// downloader's. They share every setting but the number of idle connections kept.
TEST_F(PatchRunSetupTest, ItsTwoClientsDifferOnlyInTheIdleConnectionsTheyKeep) {
    using namespace std::chrono_literals;
    auto setup = PatchRunSetup::create(config_for(world / "client"));
    ASSERT_TRUE(setup) << setup.error().to_string();
    // The patch list and the downloader must hold two distinct clients, or the table below would
    // read one set of options twice.
    ASSERT_NE(setup->patch_list.client, setup->downloader.client());
    struct Case {
        const char* client;
        HttpClientOptions options;
        std::size_t idle_connections;
    };
    const Case cases[] = {
        {"patch list", setup->patch_list.client->options(), 10},
        {"downloader", setup->downloader.client()->options(), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(c.options.user_agent, "Zelk-Patcher/1.0");
        EXPECT_EQ(c.options.connect_timeout, 30s);
        EXPECT_EQ(c.options.total_timeout, 300s);
        EXPECT_EQ(c.options.tcp_keepalive, 60s);
        EXPECT_EQ(c.options.idle_timeout, 90s);
        EXPECT_EQ(c.options.max_redirects, 10);
        EXPECT_EQ(c.options.max_idle_connections, c.idle_connections);
        EXPECT_FALSE(c.options.keep_https_on_redirect);
        EXPECT_EQ(c.options.stall_period, 0s);
        EXPECT_EQ(c.options.certificate_authorities, std::nullopt);
    }
}

TEST_F(PatchRunSetupTest, AWorkFolderFailureLeavesThePatchCache) {
    const auto game = world / "client";
    // A regular file at the work folder's path makes its creation fail under any user, root
    // included.
    test::write_file(world / "tmp" / "zelk_patcher", "a file where the folder belongs");
    auto setup = PatchRunSetup::create(config_for(game));
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error().kind(), CoreError::Kind::Io);
    // The cache folder is made before the work folder is tried, and the failure does not undo it.
    EXPECT_TRUE(std::filesystem::is_directory(game / ".patch_cache"));
}

TEST_F(PatchRunSetupTest, CountsPendingPatches) {
    TempDir site;
    test::NginxServer server(site.path());
    const auto pair = test::SigningKeyPair::generate();
    test::write_file(site / "patchlist.txt", "a.thor\nb.thor\n");
    // The signature covers the file's bytes, so signing has to follow the write.
    pair.sign_file(site / "patchlist.txt");

    Config config = config_for(world / "client");
    config.patcher.patch_list_url = server.url() + "/patchlist.txt";
    config.patcher.mirrors = {{"local", server.url(), 0}};
    config.patcher.signing_public_key = pair.public_key_text();
    auto setup = PatchRunSetup::create(config);
    ASSERT_TRUE(setup) << setup.error().to_string();

    EXPECT_EQ(check_for_patches(*setup), 2u);
    // The same setup answers 2 before these calls and 0 after them, so the record is read anew at
    // each check.
    ASSERT_TRUE(mark_patch_applied(setup->patch_list.applied_record_path, "a.thor"));
    ASSERT_TRUE(mark_patch_applied(setup->patch_list.applied_record_path, "b.thor"));
    EXPECT_EQ(check_for_patches(*setup), 0u);
    EXPECT_EQ(capture.messages(log::Level::Info, "zelk_core::patcher"),
              (std::vector<std::string>{"Checking for available patches", "Found 2 patches available for download",
                                        "Checking for available patches",
                                        "No patches available, client is up to date"}));
}

}  // namespace
}  // namespace zelk::core
