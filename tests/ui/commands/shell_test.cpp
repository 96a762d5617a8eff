#include "ui/commands/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "core/config/config_fields.h"
#include "core/json/record_json.h"
#include "platform/exe_path.h"
#include "support/command_harness.h"
#include "support/temp_dir.h"
#include "ui/command_table.h"

namespace zelk::ui {
namespace {

namespace fs = std::filesystem;

TEST(CommandTableTest, HoldsTheTwentyNineCommandsByExactNameWithWhereTheyRun) {
    const CommandTable table = build_command_table();
    const std::vector<std::pair<std::string, RunsOn>> rows{
        {"get_config", RunsOn::Main},          {"check_initial_setup", RunsOn::Main},
        {"window_minimize", RunsOn::Main},     {"window_close", RunsOn::Main},
        {"get_progress", RunsOn::Main},        {"start_patching", RunsOn::Task},
        {"check_patches_available", RunsOn::Task}, {"verify_game_files", RunsOn::Task},
        {"get_client_status", RunsOn::Task},   {"get_server_status", RunsOn::Task},
        {"load_game_settings", RunsOn::Task},  {"apply_game_settings", RunsOn::Task},
        {"get_news", RunsOn::Task},            {"get_login_url", RunsOn::Task},
        {"exchange_sso_code", RunsOn::Task},   {"check_updates", RunsOn::Task},
        {"perform_update", RunsOn::Task},      {"load_theme_css", RunsOn::Main},
        {"load_theme_layout", RunsOn::Main},   {"resolve_resource_path", RunsOn::Main},
        {"launch_game", RunsOn::Task},         {"open_setup", RunsOn::Task},
        {"open_url", RunsOn::Main},            {"get_game_directory", RunsOn::Main},
        {"set_game_directory", RunsOn::Task},  {"select_game_directory", RunsOn::Task},
        {"manual_patch", RunsOn::Task},        {"reset_cache", RunsOn::Task},
        {"show_message", RunsOn::Task},
    };
    std::vector<std::string> names;
    for (const auto& [name, runs] : rows) {
        names.push_back(name);
        const Command* command = table.find(name);
        ASSERT_NE(command, nullptr) << name;
        EXPECT_EQ(command->runs, runs) << name;
    }
    auto held = table.names();
    std::sort(held.begin(), held.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(held, names);
    for (const char* name : {"Get_Config", "GET_PROGRESS", "get_config ", "getconfig", "open-url", ""})
        EXPECT_EQ(table.find(name), nullptr) << name;
}

// The page's scripts as they are shipped.
std::string page_text(const fs::path& file) {
    const auto bytes = test::read_file(file);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

// The page refuses a name off its list in bridge.mjs and the program a name off its table:
// every name the page's scripts call is on the list, and every name on the list in the table.
TEST(CommandTableTest, EveryCommandThePageCallsIsOnItsListAndInTheTable) {
    const CommandTable table = build_command_table();
    const fs::path frontend = fs::path(ZELK_SOURCE_DIR) / "ui" / "frontend";
    const std::string bridge = page_text(frontend / "bridge.mjs");
    std::smatch declared;
    ASSERT_TRUE(std::regex_search(bridge, declared, std::regex(R"(COMMANDS = Object\.freeze\(\[([^\]]*)\]\))")))
        << "bridge.mjs declares no COMMANDS list";
    const std::vector<std::string> listed = matches(declared[1], std::regex("'([^']*)'"));
    ASSERT_FALSE(listed.empty());
    for (const auto& name : listed) EXPECT_NE(table.find(name), nullptr) << "bridge.mjs lists " << name;

    std::size_t calls = 0;
    for (const auto& entry : fs::directory_iterator(frontend)) {
        const auto extension = entry.path().extension();
        if (extension != ".js" && extension != ".mjs") continue;
        for (const auto& name : matches(page_text(entry.path()), std::regex(R"(\binvoke\('([^']*)')"))) {
            ++calls;
            EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end())
                << entry.path().filename().string() << " calls " << name;
        }
    }
    EXPECT_GT(calls, 0u);
}

TEST(ShellCommandsTest, GetConfigAnswersTheWholeConfigurationInKeyOrderWithAbsentSectionsAsNull) {
    core::Config config = core::default_config();
    config.sso.reset();
    config.patcher.signing_public_key = "c2VjcmV0IGlzIG5vdCBoZXJl";
    test::CommandHarness harness(config);
    const auto answer = harness.run("get_config");
    ASSERT_TRUE(answer) << answer.error();
    const auto value = nlohmann::ordered_json::parse(*answer);
    std::vector<std::string> sections;
    for (const auto& item : value.items()) sections.push_back(item.key());
    EXPECT_EQ(sections, (std::vector<std::string>{"app", "patcher", "ui", "sso", "updater", "server"}));
    EXPECT_TRUE(value["sso"].is_null());
    EXPECT_EQ(value["patcher"]["signing_public_key"], "c2VjcmV0IGlzIG5vdCBoZXJl");
    EXPECT_EQ(*answer, core::record_json_text(config));
}

TEST(ShellCommandsTest, CheckInitialSetupAsksForAFolderOnlyOnAFreshInstall) {
    struct Case {
        std::string name;
        std::optional<std::string> game_directory;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool answer;
    };
    const std::vector<Case> cases{
        {"nothing beside the patcher", std::nullopt, {}, {}, true},
        {"game folder set, even empty", std::string(), {}, {}, false},
        {"client executable beside it", std::nullopt, {"Client.exe"}, {}, false},
        {"a folder named like the client", std::nullopt, {}, {"Client.exe"}, true},
        {"the archive alone", std::nullopt, {"data.grf"}, {}, false},
    };
    for (const auto& c : cases) {
        core::Config config = core::default_config();
        config.app.game_directory = c.game_directory;
        config.app.client_exe = "Client.exe";
        config.patcher.target_grf = "data.grf";
        test::CommandHarness harness(config);
        for (const auto& file : c.files) test::write_file(harness.folder() / file, "x");
        for (const auto& folder : c.folders) fs::create_directories(harness.folder() / folder);
        const auto answer = harness.run("check_initial_setup");
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(*answer, c.answer ? "true" : "false") << c.name;
    }

    // An absolute name stands alone.
    test::TempDir elsewhere;
    test::write_file(elsewhere / "Client.exe", "x");
    core::Config config = core::default_config();
    config.app.game_directory.reset();
    config.app.client_exe = (elsewhere / "Client.exe").string();
    test::CommandHarness harness(config);
    EXPECT_EQ(harness.run("check_initial_setup"), CommandAnswer("false"));
}

TEST(ShellCommandsTest, CheckInitialSetupAnswersTheExecutableFoldersError) {
    core::Config config = core::default_config();
    config.app.game_directory.reset();
    test::CommandHarness harness(config);
    // The root has no folder above it.
    platform::set_exe_path_for_testing(fs::path("/"));
    const auto answer = harness.run("check_initial_setup");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "IO error: Failed to get executable directory");
}

TEST(ShellCommandsTest, WindowButtonsAskTheHostAndAnswerNull) {
    test::CommandHarness harness;
    EXPECT_EQ(harness.run("window_minimize"), CommandAnswer("null"));
    EXPECT_EQ(harness.run("window_close"), CommandAnswer("null"));
    EXPECT_EQ(harness.host.minimize_count(), 1);
    EXPECT_EQ(harness.host.close_count(), 1);
}

}  // namespace
}  // namespace zelk::ui
