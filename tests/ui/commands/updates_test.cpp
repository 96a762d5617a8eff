#include "ui/commands/updates.h"

#include <gtest/gtest.h>

#include "platform/exe_path.h"
#include "support/fake_host.h"
#include "support/fake_releases.h"
#include "support/release_assets.h"
#include "support/run_process.h"
#include "support/standard_input.h"
#include "support/temp_dir.h"
#include "support/version_probes.h"

namespace zelk::ui {
namespace {

namespace fs = std::filesystem;

class UpdatesCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        add_updates_commands(table);
        core::Config config = core::default_config();
        config.updater->check_url = server.check_url();
        config.updater->github_repo = core::GithubRepo{"acme", "zelk", "zelk-patcher"};
        state = std::make_unique<AppState>(std::move(config));
        state->releases_api = server.url();
    }
    void TearDown() override {
        platform::set_exe_path_for_testing(std::nullopt);
    }

    CommandAnswer invoke(const std::string& name) {
        const Command* command = table.find(name);
        EXPECT_NE(command, nullptr) << name;
        if (!command) return tl::unexpected(std::string("missing"));
        EXPECT_EQ(command->runs, RunsOn::Task);
        auto call = command->prepare(nlohmann::json::object());
        EXPECT_TRUE(call.has_value());
        CommandContext context{*state, host};
        return (*call)(context);
    }

    CommandTable table;
    test::FakeReleases server;
    std::unique_ptr<AppState> state;
    test::FakeHost host;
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
    state->config->value.updater->enabled = false;
    const int requests = server.check_requests();
    EXPECT_EQ(invoke("check_updates"), CommandAnswer("null"));
    EXPECT_EQ(invoke("perform_update"), CommandAnswer("null"));
    EXPECT_EQ(server.check_requests(), requests);
}

TEST_F(UpdatesCommandsTest, PerformUpdateReplacesACopiedProgramThatThenRunsAsTheNewVersion) {
    test::TempDir folder;
    const fs::path program = folder / "zelk-patcher";
    fs::copy_file(test::old_version_probe(), program);
    platform::set_exe_path_for_testing(program);
    server.set_check_document(200, test::version_document("1.2.0"));
    server.set_release("v1.2.0", {test::FakeAsset{"zelk-patcher-x86_64-unknown-linux-gnu.zip",
                                                  test::zip_archive({{"zelk-patcher", test::read_file(test::new_version_probe())}}),
                                                  {}}});
    ASSERT_EQ(test::run_process(program, {}).standard_output, "1.0.1\n");

    EXPECT_EQ(invoke("perform_update"), CommandAnswer("null"));

    const auto replaced = test::run_process(program, {});
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(replaced.standard_output, "1.2.0\n");
    EXPECT_EQ(test::run_process(folder / "zelk-patcher.old", {}).standard_output, "1.0.1\n");

    server.set_release("v1.2.0", {});
    EXPECT_EQ(invoke("perform_update"),
              CommandAnswer(tl::unexpect, "Update failed: Release v1.2.0 has no asset for x86_64-unknown-linux-gnu"));
}

}  // namespace
}  // namespace zelk::ui
