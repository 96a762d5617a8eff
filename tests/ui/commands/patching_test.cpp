#include "ui/commands/patching.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "base/hash.h"
#include "lib/thor_builder.h"
#include "support/command_harness.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/scoped_environment.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "ui/progress_events.h"

namespace zelk::ui {
namespace {

namespace fs = std::filesystem;

PatchProgress progress_of(const std::string& json_text) {
    const auto value = nlohmann::json::parse(json_text);
    return PatchProgress{value["current"], value["total"], value["filename"], value["bytes_downloaded"],
                         value["bytes_total"], value["status"]};
}

std::vector<PatchProgress> events_of(const test::FakeHost& host) {
    std::vector<PatchProgress> events;
    for (const auto& event : host.events()) {
        EXPECT_EQ(event.name, "patch-progress");
        events.push_back(progress_of(event.payload));
    }
    return events;
}

TEST(PatchProgressTest, GetProgressAnswersTheInitialRecordBeforeAnyRun) {
    test::CommandHarness harness;
    EXPECT_EQ(harness.run("get_progress"),
              CommandAnswer(R"({"current":0,"total":0,"filename":"","bytes_downloaded":0,"bytes_total":0,"status":"Idle"})"));
}

TEST(PatchProgressTest, EachDownloadReportUpdatesTheRecordAndEmitsOneCopy) {
    test::CommandHarness harness;
    harness.state.progress->value.total = 5;
    ProgressContext context(harness.host, {"a.thor", "b.thor", "c.thor", "d.thor", "e.thor"}, harness.state.progress);

    ui_download_progress(context, 1, 5, 1000, 4000);
    ui_download_progress(context, 1, 5, 4000, 4000);
    ui_download_progress(context, 7, 5, 10, 20);  // beyond the list: no name
    const std::vector<PatchProgress> expected{
        {2, 5, "b.thor", 1000, 4000, "Patch 2/5: b.thor"},
        {2, 5, "b.thor", 4000, 4000, "Patch 2/5: b.thor"},
        {8, 5, "", 10, 20, "Patch 8/5: "},
    };
    EXPECT_EQ(events_of(harness.host), expected);
    EXPECT_EQ(harness.state.progress->copy(), expected.back());
    EXPECT_EQ(progress_of(*harness.run("get_progress")), expected.back());
}

TEST(PatchProgressTest, ReportsFromSeveralThreadsLeaveInTheOrderOfTheirUpdates) {
    test::CommandHarness harness;
    ProgressContext context(harness.host, {"a", "b", "c", "d"}, harness.state.progress);
    std::vector<std::thread> threads;
    for (std::uint64_t index = 0; index < 4; ++index)
        threads.emplace_back([&, index] {
            for (std::uint64_t bytes = 1; bytes <= 200; ++bytes) ui_download_progress(context, index, 4, bytes, 200);
        });
    for (auto& thread : threads) thread.join();
    const auto events = events_of(harness.host);
    ASSERT_EQ(events.size(), 800U);
    std::vector<std::uint64_t> last(4, 0);
    for (const auto& event : events) {
        ASSERT_EQ(event.bytes_downloaded, last[event.current - 1] + 1) << event.status;
        last[event.current - 1] = event.bytes_downloaded;
    }
}

class PatchRunTest : public ::testing::Test {
protected:
    test::TempDir world;
    fs::path site = world / "site";
    fs::path game = world / "client";
    test::ScopedEnvironment temporary{"TMPDIR", made(world / "tmp")};
    test::NginxServer server{made(site)};
    test::SigningKeyPair pair = test::SigningKeyPair::generate();

    static std::string made(const fs::path& path) {
        fs::create_directories(path);
        return path.string();
    }

    void publish(const std::vector<std::string>& names) {
        std::string list;
        for (const auto& name : names) list += name + "\n";
        test::write_file(site / "patchlist.txt", list);
        pair.sign_file(site / "patchlist.txt");
    }

    core::Config config(const std::string& list_url = {}) {
        fs::create_directories(game);
        core::Config c = core::default_config();
        c.app.game_directory = game.string();
        c.patcher.mirrors = {{"test mirror", server.url(), 0}};
        c.patcher.patch_list_url = list_url.empty() ? server.url() + "/patchlist.txt" : list_url;
        c.patcher.signing_public_key = pair.public_key_text();
        return c;
    }
};

TEST_F(PatchRunTest, WithoutPendingPatchesTheRunSendsFoundAndCompleteOnly) {
    publish({});
    test::CommandHarness harness(config());
    harness.state.progress->value = PatchProgress{3, 4, "old.thor", 5, 6, "Patching complete!"};
    EXPECT_EQ(harness.run("start_patching"), CommandAnswer("null"));
    const std::vector<PatchProgress> expected{
        {0, 0, "old.thor", 0, 0, "Found 0 patches to download"},
        {0, 0, "old.thor", 0, 0, "Patching complete!"},
    };
    EXPECT_EQ(events_of(harness.host), expected);
}

TEST_F(PatchRunTest, APatchRunReportsItsDownloadEndingWithEqualByteCounts) {
    ASSERT_TRUE(tools::ThorBuilder::client_folder().add_file("System\\notice.txt", "maintenance").write(site / "1.thor"));
    publish({"1.thor"});
    const std::uint64_t size = fs::file_size(site / "1.thor");
    test::CommandHarness harness(config());
    EXPECT_EQ(harness.run("start_patching"), CommandAnswer("null"));
    const auto events = events_of(harness.host);
    ASSERT_GE(events.size(), 3U);
    EXPECT_EQ(events.front(), (PatchProgress{0, 1, "", 0, 0, "Found 1 patches to download"}));
    EXPECT_EQ(events[events.size() - 2], (PatchProgress{1, 1, "1.thor", size, size, "Patch 1/1: 1.thor"}));
    EXPECT_EQ(events.back(), (PatchProgress{1, 1, "1.thor", size, size, "Patching complete!"}));
    EXPECT_EQ(test::read_file(game / "System" / "notice.txt"), test::bytes_of("maintenance"));
    EXPECT_EQ(harness.run("check_patches_available"), CommandAnswer("0"));
}

TEST_F(PatchRunTest, AnErrorEndsTheRunWithItsTextAndNoFurtherEvent) {
    test::write_file(site / "patchlist.txt", "1.thor\n");  // never signed
    test::CommandHarness harness(config());
    harness.state.progress->value.filename = "kept.thor";
    const auto answer = harness.run("start_patching");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("Signature verification failed: ", 0), 0U) << answer.error();
    EXPECT_TRUE(harness.host.events().empty());
    EXPECT_EQ(harness.state.progress->copy(), (PatchProgress{0, 0, "kept.thor", 0, 0, "Initializing..."}));
    EXPECT_EQ(harness.run("check_patches_available"), answer);
}

TEST_F(PatchRunTest, ASecondRunWhileOneIsUnderWayFailsAtOnce) {
    publish({});
    // The first run's patch list request waits until the test lets it go.
    std::promise<void> asked;
    std::promise<void> release;
    auto released = release.get_future().share();
    bool first = true;
    test::FaultServer slow([&](httplib::Server& http) {
        http.Get("/patchlist.txt", [&](const httplib::Request&, httplib::Response& response) {
            if (std::exchange(first, false)) {
                asked.set_value();
                released.wait();
            }
            response.set_content("", "text/plain");
        });
        http.Get("/patchlist.txt.sig", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(pair.sign(std::string_view()), "text/plain");
        });
    });
    test::CommandHarness harness(config(slow.url() + "/patchlist.txt"));
    auto running = std::async(std::launch::async, [&] { return harness.run("start_patching"); });
    asked.get_future().wait();

    // A second window on the same state.
    test::CommandHarness second;
    second.state = harness.state;
    EXPECT_EQ(second.run("start_patching"),
              CommandAnswer(tl::unexpected(std::string("Patch failed: a patch run is already in progress"))));
    EXPECT_TRUE(second.host.events().empty());
    EXPECT_EQ(harness.state.progress->copy().status, "Initializing...");

    release.set_value();
    EXPECT_EQ(running.get(), CommandAnswer("null"));
    EXPECT_EQ(second.run("start_patching"), CommandAnswer("null"));
}

TEST_F(PatchRunTest, CheckPatchesAvailableCountsThePendingOnesAndTouchesNothingElse) {
    publish({"1.thor", "2.thor", "3.thor"});
    fs::create_directories(game / ".patch_cache");
    test::write_file(game / ".patch_cache" / "applied_patches.txt", "2.thor\n");
    test::CommandHarness harness(config());
    EXPECT_EQ(harness.run("check_patches_available"), CommandAnswer("2"));
    EXPECT_EQ(harness.state.progress->copy(), PatchProgress{});
    EXPECT_TRUE(harness.host.events().empty());
    EXPECT_EQ(test::read_file(game / ".patch_cache" / "applied_patches.txt"), test::bytes_of("2.thor\n"));
}

TEST_F(PatchRunTest, VerifyGameFilesAnswersTheResultObjectOrTheErrorText) {
    test::CommandHarness harness(config());
    const auto missing = harness.run("verify_game_files");
    EXPECT_EQ(missing, CommandAnswer(tl::unexpected(
                           std::string("Download failed: Failed to download manifest: HTTP 404 Not Found"))));

    test::write_file(game / "good.txt", "good");
    test::write_file(game / "bad.txt", "changed");
    const std::string manifest = R"({"files":[{"path":"good.txt","checksum":")" + sha256_hex(test::bytes_of("good")) +
                                 R"(","size":4},{"path":"bad.txt","checksum":")" + sha256_hex(test::bytes_of("bad")) +
                                 R"(","size":3},{"path":"gone.txt","checksum":")" + sha256_hex(test::bytes_of("x")) +
                                 R"(","size":1}]})";
    test::write_file(site / "manifest.json", manifest);
    pair.sign_file(site / "manifest.json");
    EXPECT_EQ(harness.run("verify_game_files"),
              CommandAnswer(R"({"total_files":3,"verified":1,"corrupted":["bad.txt"],"missing":["gone.txt"]})"));
}

}  // namespace
}  // namespace zelk::ui
