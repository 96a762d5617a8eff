/*
 * Runs process_pending_patches against archives served by a local nginx and checks its progress
 * callback and its effect on the game folder. The fixture keeps the tmp, site and client folders
 * in one temporary world: two_patches writes the archives into site, and manager builds a
 * PatchManager that has the server as its single mirror. The tests pass in a manager, a list of
 * entries and a callback, then look at the recorded calls, the client folder or the log.
 */
#include "core/patcher/patch_run.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "lib/thor_builder.h"
#include "support/nginx_server.h"
#include "support/scoped_environment.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

std::string made_folder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    return path.string();
}

struct ProgressCall {
    std::uint64_t index, count, downloaded, total;
    bool operator==(const ProgressCall&) const = default;
};

class PatchRunTest : public ::testing::Test {
protected:
    test::TempDir world;
    // The order of the members matters: world has to exist before the folders below are made in
    // it, and TMPDIR is set before the server starts.
    test::ScopedEnvironment temporary{"TMPDIR", made_folder(world / "tmp")};
    test::NginxServer server{made_folder(world / "site")};
    log::Capture capture;

    PatchManager manager() {
        Config config = default_config();
        config.app.game_directory = made_folder(world / "client");
        config.patcher.mirrors = {{"local", server.url(), 0}};
        auto created = PatchManager::create(config);
        EXPECT_TRUE(created) << created.error().to_string();
        return std::move(*created);
    }

    // Archive a.thor holds one file, a.thor.txt, so a file of that name in the client folder shows
    // that the patch was applied.
    std::vector<PatchEntry> two_patches() {
        for (const std::string name : {"a.thor", "b.thor"})
            EXPECT_TRUE(tools::ThorBuilder::client_folder().add_file(name + ".txt", name).write(world / "site" / name));
        return {{"a.thor", {}, {}}, {"b.thor", {}, {}}};
    }
};

TEST_F(PatchRunTest, ProgressNamesEachPatchAndEndsWithItsTotal) {
    const auto entries = two_patches();
    std::vector<ProgressCall> calls;
    auto run = process_pending_patches(manager(), entries, [&](auto index, auto count, auto downloaded, auto total) {
        calls.push_back({index, count, downloaded, total});
    });
    ASSERT_TRUE(run) << run.error().to_string();
    ASSERT_FALSE(calls.empty());
    const std::uint64_t a = std::filesystem::file_size(world / "site" / "a.thor");
    const std::uint64_t b = std::filesystem::file_size(world / "site" / "b.thor");
    EXPECT_NE(std::find(calls.begin(), calls.end(), ProgressCall{0, 2, a, a}), calls.end());
    EXPECT_EQ(calls.back(), (ProgressCall{1, 2, b, b}));
    // Equal neighbours pass, so a patch may report many times, but a call for patch 0 after one
    // for patch 1 fails.
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end(), [](auto& x, auto& y) { return x.index < y.index; }));
}

TEST_F(PatchRunTest, AProgressFunctionThatFailsIsNotCalledAgain) {
    const auto entries = two_patches();
    int calls = 0;
    auto run = process_pending_patches(manager(), entries, [&](auto, auto, auto, auto) {
        ++calls;
        // The exception must stay inside the run: the result is still a success and the second
        // patch still reaches the client folder.
        throw std::runtime_error("the window went away");
    });
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(std::filesystem::exists(world / "client" / "b.thor.txt"));
}

TEST_F(PatchRunTest, NoPendingPatchesTouchNothing) {
    // A folder where the archive belongs would fail the write check if it were looked at.
    std::filesystem::create_directories(world / "client" / "data.grf");
    auto built = manager();
    // Building the manager may log, so the capture is emptied to leave just the records of the
    // run.
    capture.clear();
    auto run = process_pending_patches(built, {}, [](auto, auto, auto, auto) { FAIL(); });
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_TRUE(capture.records().empty());
    EXPECT_FALSE(std::filesystem::exists(built.patcher.applied_record_path));
}

}  // namespace
}  // namespace zelk::core
