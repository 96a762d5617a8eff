#include "ui/commands/updates.h"

#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/fake_releases.h"
#include "support/release_assets.h"
#include "support/run_process.h"
#include "support/standard_input.h"
#include "support/temp_dir.h"
#include "support/version_probes.h"

namespace zelk::ui {
namespace {

namespace fs = std::filesystem;

core::Config updater_config(const test::FakeReleases& server) {
    core::Config config = core::default_config();
    config.updater->check_url = server.check_url();
    config.updater->github_repo = core::GithubRepo{"acme", "zelk", "zelk-patcher"};
    return config;
}

class UpdatesCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { harness.state.releases_api = server.url(); }

    CommandAnswer invoke(const std::string& name) {
        static const CommandTable table = build_command_table();
        const Command* command = table.find(name);
        EXPECT_NE(command, nullptr) << name;
        if (!command) return tl::unexpected(std::string("missing"));
        EXPECT_EQ(command->runs, RunsOn::Task);
        return harness.run(name);
    }

    test::FakeReleases server;
    test::CommandHarness harness{updater_config(server)};
    test::StandardInput input{""};
};

TEST_F(UpdatesCommandsTest, CheckUpdatesAnswersTheVersionAsReceivedOrNull) {
    const std::pair<std::string, std::string> cases[] = {{" v1.2.0 ", R"(" v1.2.0 ")"}, {"1.0.1", "null"}};
    for (const auto& [version, answer] : cases) {
        server.set_check_document(200, test::version_document(version));
        EXPECT_EQ(invoke("check_updates"), CommandAnswer(answer)) << version;
    }
    server.set_check_document(404, "");
    EXPECT_EQ(invoke("check_updates"),
              CommandAnswer(tl::unexpect, "Update failed: Failed to check for updates: HTTP 404 Not Found"));
    harness.state.config->value.updater->enabled = false;
    const int requests = server.check_requests();
    EXPECT_EQ(invoke("check_updates"), CommandAnswer("null"));
    EXPECT_EQ(invoke("perform_update"), CommandAnswer("null"));
    EXPECT_EQ(server.check_requests(), requests);
}

TEST_F(UpdatesCommandsTest, PerformUpdateReplacesACopiedProgramThatThenRunsAsTheNewVersion) {
    const fs::path program = harness.folder() / "zelk-patcher";
    fs::copy_file(test::old_version_probe(), program);
    server.set_check_document(200, test::version_document("1.2.0"));
    server.set_release("v1.2.0", {test::FakeAsset{"zelk-patcher-x86_64-unknown-linux-gnu.zip",
                                                  test::zip_archive({{"zelk-patcher", test::read_file(test::new_version_probe())}}),
                                                  {}}});
    ASSERT_EQ(test::run_process(program, {}).standard_output, "1.0.1\n");

    EXPECT_EQ(invoke("perform_update"), CommandAnswer("null"));

    const auto replaced = test::run_process(program, {});
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(replaced.standard_output, "1.2.0\n");
    EXPECT_EQ(test::run_process(harness.folder() / "zelk-patcher.old", {}).standard_output, "1.0.1\n");

    server.set_release("v1.2.0", {});
    EXPECT_EQ(invoke("perform_update"),
              CommandAnswer(tl::unexpect, "Update failed: Release v1.2.0 has no asset for x86_64-unknown-linux-gnu"));
}

}  // namespace
}  // namespace zelk::ui
