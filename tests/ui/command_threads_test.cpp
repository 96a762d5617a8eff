#include <gtest/gtest.h>

#include "ui/command_table.h"

namespace zelk::ui {
namespace {

// The dialogs block until the player answers, and a launch may take a while: those run
// as tasks, never on the main thread that draws the window.
TEST(CommandThreadsTest, ShortCommandsRunOnTheMainThreadTheOthersAsTasks) {
    const CommandTable table = build_command_table();
    struct Case {
        const char* name;
        RunsOn runs;
    };
    const Case cases[] = {
        {"load_theme_css", RunsOn::Main},       {"load_theme_layout", RunsOn::Main},
        {"resolve_resource_path", RunsOn::Main}, {"open_url", RunsOn::Main},
        {"get_game_directory", RunsOn::Main},    {"launch_game", RunsOn::Task},
        {"open_setup", RunsOn::Task},            {"set_game_directory", RunsOn::Task},
        {"select_game_directory", RunsOn::Task}, {"manual_patch", RunsOn::Task},
        {"reset_cache", RunsOn::Task},           {"show_message", RunsOn::Task},
    };
    for (const Case& c : cases) {
        const Command* command = table.find(c.name);
        ASSERT_NE(command, nullptr) << c.name;
        EXPECT_EQ(command->runs, c.runs) << c.name;
    }
}

}  // namespace
}  // namespace zelk::ui
