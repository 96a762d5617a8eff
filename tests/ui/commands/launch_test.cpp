#include <gtest/gtest.h>

#include "platform/exe_path.h"
#include "support/command_harness.h"
#include "support/fake_launcher.h"
#include "support/launch_probe.h"

namespace zelk::ui {
namespace {

core::Config launch_config(std::optional<std::string> game_directory,
                           std::optional<bool> close_on_launch = std::nullopt) {
    core::Config config = core::default_config();
    config.app.client_exe = "game.exe";
    config.app.setup_exe = "setup.exe";
    config.app.game_directory = std::move(game_directory);
    config.app.close_on_launch = close_on_launch;
    return config;
}

CommandAnswer error(std::string text) { return tl::unexpected(std::move(text)); }

constexpr std::string_view kToken = R"({"token": "anything"})";

TEST(LaunchCommandsTest, GameStartsInTheFolderItWasFoundInAndTheWindowEnds) {
    struct Case {
        const char* name;
        bool game_folder_set;
        bool in_game_folder;
        bool beside_patcher;
        bool expect_game_folder;
    };
    const Case cases[] = {
        {"no game folder, beside the patcher", false, false, true, false},
        {"in the game folder", true, true, true, true},
        {"game folder set, only beside the patcher", true, false, true, false},
    };
    for (const Case& c : cases) {
        test::CommandHarness harness;
        const auto game_folder = harness.scratch("game");
        std::filesystem::create_directories(game_folder);
        harness.state.config->value = launch_config(c.game_folder_set ? std::optional(game_folder.string()) : std::nullopt);
        std::filesystem::path program;
        if (c.beside_patcher) program = test::install_launch_probe(harness.folder() / "game.exe");
        if (c.in_game_folder) program = test::install_launch_probe(game_folder / "game.exe");

        EXPECT_EQ(harness.run("launch_game", kToken), null_answer()) << c.name;
        auto record = test::wait_for_launch_record(program);
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->working_directory,
                  std::filesystem::canonical(c.expect_game_folder ? game_folder : harness.folder()))
            << c.name;
        EXPECT_TRUE(record->arguments.empty()) << c.name;
        EXPECT_EQ(harness.host.exit_status(), 0) << c.name;
    }
}

TEST(LaunchCommandsTest, WindowStaysWhenAskedOrWhenTheStartFails) {
    {
        test::CommandHarness harness(launch_config(std::nullopt, false));
        const auto program = test::install_launch_probe(harness.folder() / "game.exe");
        EXPECT_EQ(harness.run("launch_game", kToken), null_answer());
        EXPECT_TRUE(test::wait_for_launch_record(program));
        EXPECT_EQ(harness.host.exit_status(), std::nullopt);
    }
    {
        test::CommandHarness harness(launch_config(std::nullopt, true));
        test::write_file(harness.folder() / "game.exe", "not a program");
        EXPECT_EQ(harness.run("launch_game", kToken), error("Failed to launch the game: Permission denied (os error 13)"));
        EXPECT_EQ(harness.host.exit_status(), std::nullopt);
    }
}

TEST(LaunchCommandsTest, ProgramsNotFound) {
    test::CommandHarness harness(launch_config(std::nullopt));
    const auto e = harness.folder();
    EXPECT_EQ(harness.run("launch_game", kToken),
              error("Game executable not found: " + (e / "game.exe").string() +
                    ". Please set game directory or place the executable in the patcher folder."));
    EXPECT_EQ(harness.run("open_setup"),
              error("Setup executable not found: " + (e / "setup.exe").string() +
                    ". Please set game directory or place the executable in the patcher folder."));
    const auto game = harness.scratch("game");
    std::filesystem::create_directories(game);
    harness.state.config->value.app.game_directory = game.string();
    EXPECT_EQ(harness.run("launch_game", kToken), error("Game executable not found. Searched in:\n- " +
                                                      (game / "game.exe").string() + "\n- " + (e / "game.exe").string()));
    EXPECT_EQ(harness.run("open_setup"), error("Setup executable not found. Searched in:\n- " +
                                             (game / "setup.exe").string() + "\n- " + (e / "setup.exe").string()));
    EXPECT_EQ(harness.host.exit_status(), std::nullopt);

    // An absolute name stands alone in both joins.
    const auto elsewhere = test::install_launch_probe(harness.scratch("bin") / "setup.exe");
    harness.state.config->value.app.setup_exe = elsewhere.string();
    EXPECT_EQ(harness.run("open_setup"), null_answer());
    auto record = test::wait_for_launch_record(elsewhere);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->working_directory, std::filesystem::canonical(game));
    EXPECT_EQ(harness.host.exit_status(), std::nullopt);
}

TEST(LaunchCommandsTest, SetupMustBeConfiguredBeforeAnythingElse) {
    core::Config config = launch_config(std::nullopt);
    config.app.setup_exe.reset();
    test::CommandHarness harness(config);
    platform::set_exe_path_for_testing(std::filesystem::path("zelk-patcher"));
    EXPECT_EQ(harness.run("open_setup"), error("Setup executable not configured"));
    EXPECT_EQ(harness.run("launch_game", kToken), error("Failed to get executable directory"));
}

TEST(LaunchCommandsTest, TokenMustBeTextAndIsNotPassedOn) {
    test::FakeLauncher launcher;
    test::CommandHarness harness(launch_config(std::nullopt, false));
    harness.state.launcher = &launcher;
    test::write_file(harness.folder() / "game.exe", "");
    EXPECT_EQ(harness.run("launch_game"),
              error(invalid_argument_text("launch_game", "token", "command launch_game missing required key token")));
    EXPECT_EQ(harness.run("launch_game", R"({"token": 7})"),
              error(invalid_argument_text("launch_game", "token", "invalid type: number, expected a string")));
    EXPECT_TRUE(launcher.starts.empty());
    EXPECT_EQ(harness.run("launch_game", R"({"token": ""})"), null_answer());
    EXPECT_EQ(harness.run("launch_game", R"({"token": "secret --flag"})"), null_answer());
    const test::FakeLauncher::Start start{harness.folder() / "game.exe", harness.folder(), false};
    EXPECT_EQ(launcher.starts, (std::vector<test::FakeLauncher::Start>{start, start}));
}

TEST(LaunchCommandsTest, ElevationIsAskedOnceWhenTheSystemWantsIt) {
    struct Case {
        std::string command;
        unsigned elevated_result;
        CommandAnswer expected;
        bool exits;
    };
    const Case cases[] = {
        {"launch_game", 42, null_answer(), true},
        {"launch_game", 33, null_answer(), true},
        {"launch_game", 5, error("the game needs administrator rights, and the elevation prompt was declined."), false},
        {"launch_game", 2, error("Failed to launch the game (ShellExecute error 2)"), false},
        {"launch_game", 32, error("Failed to launch the game (ShellExecute error 32)"), false},
        {"open_setup", 5, error("setup needs administrator rights, and the elevation prompt was declined."), false},
        {"open_setup", 42, null_answer(), false},
    };
    for (const Case& c : cases) {
        test::FakeLauncher launcher;
        launcher.start_result = tl::unexpected(platform::StartFailure{platform::StartFailure::Reason::NeedsElevation,
                                                                      IoError::from_errno(EACCES)});
        launcher.elevated_result = c.elevated_result;
        test::CommandHarness harness(launch_config(std::nullopt));
        harness.state.launcher = &launcher;
        test::write_file(harness.folder() / "game.exe", "");
        test::write_file(harness.folder() / "setup.exe", "");
        const std::string program = c.command == "launch_game" ? "game.exe" : "setup.exe";

        EXPECT_EQ(harness.run(c.command, kToken), c.expected) << c.command << " " << c.elevated_result;
        EXPECT_EQ(launcher.starts, (std::vector<test::FakeLauncher::Start>{
                                       {harness.folder() / program, harness.folder(), false},
                                       {harness.folder() / program, harness.folder(), true}}));
        EXPECT_EQ(harness.host.exit_status(), c.exits ? std::optional(0) : std::nullopt) << c.command;
    }
}

TEST(LaunchCommandsTest, OnlyWebLinksReachTheBrowser) {
    struct Case {
        std::string url;
        std::optional<std::string> handed_over;
        std::string refused_text;
    };
    const Case cases[] = {
        {" HTTPS://X.test/Path?Q=1 ", "HTTPS://X.test/Path?Q=1", ""},
        {"http://", "http://", ""},
        {"\thttp://x.test/a b\n", "http://x.test/a b", ""},
        {" ftp://x ", std::nullopt, "ftp://x"},
        {"mailto:x", std::nullopt, "mailto:x"},
        {"file:///etc/passwd", std::nullopt, "file:///etc/passwd"},
        {"word", std::nullopt, "word"},
        {"http:/x", std::nullopt, "http:/x"},
        {"https://x.test/\nSet-Cookie: y", std::nullopt, "https://x.test/\nSet-Cookie: y"},
        {std::string("https://x.test/\0y", 17), std::nullopt, std::string("https://x.test/\0y", 17)},
        {"https://x.test/\x7f", std::nullopt, "https://x.test/\x7f"},
        // U+0085 (next line) and U+009B (control sequence introducer), C1 controls.
        {"https://x.test/\xC2\x85y", std::nullopt, "https://x.test/\xC2\x85y"},
        {"https://x.test/\xC2\x9B", std::nullopt, "https://x.test/\xC2\x9B"},
        {"https://x.test/\xC2\xA0\xC3\xA9", "https://x.test/\xC2\xA0\xC3\xA9", ""},
    };
    for (const Case& c : cases) {
        test::FakeLauncher launcher;
        test::CommandHarness harness;
        harness.state.launcher = &launcher;
        const auto answer = harness.run("open_url", nlohmann::json{{"url", c.url}}.dump());
        if (c.handed_over) {
            EXPECT_EQ(answer, null_answer()) << c.url;
            EXPECT_EQ(launcher.links, std::vector<std::string>{*c.handed_over});
        } else {
            EXPECT_EQ(answer, error("Not a web link: " + c.refused_text)) << c.url;
            EXPECT_TRUE(launcher.links.empty()) << c.url;
        }
    }

    test::FakeLauncher launcher;
    launcher.link_result = tl::unexpected(IoError::from_errno(ENOENT));
    test::CommandHarness harness;
    harness.state.launcher = &launcher;
    EXPECT_EQ(harness.run("open_url", R"({"url": "https://x.test/"})"),
              error("Could not open the browser: No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace zelk::ui
