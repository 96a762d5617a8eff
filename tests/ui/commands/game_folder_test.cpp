#include <gtest/gtest.h>

#include "core/config/config_file.h"
#include "platform/exe_path.h"
#include "support/command_harness.h"
#include "support/fake_launcher.h"

namespace zelk::ui {
namespace {

CommandAnswer error(std::string text) { return tl::unexpected(std::move(text)); }
CommandAnswer text_answer(const std::string& text) { return answer_text(text); }

// The error of a replacement whose final rename met a folder at the target: it names the
// work file (whose name is unique to the writer) and the target.
void expect_rename_refused(const CommandAnswer& answer, std::string_view before, const std::filesystem::path& target) {
    ASSERT_FALSE(answer.has_value());
    const std::string start = std::string(before) + "Failed to rename " + target.string() + ".tmp-";
    const std::string end = " to " + target.string() + ": Is a directory (os error 21)";
    EXPECT_TRUE(answer.error().starts_with(start) && answer.error().ends_with(end)) << answer.error();
}

std::string contents(const std::filesystem::path& path) {
    const auto bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> saved_game_directory(const test::CommandHarness& harness) {
    auto saved = core::load_config(harness.folder() / "config.yml");
    EXPECT_TRUE(saved) << saved.error().to_string();
    return saved ? saved->app.game_directory : std::nullopt;
}

TEST(GameFolderCommandsTest, GameDirectoryIsStoredAndSavedBesideTheExecutable) {
    test::CommandHarness harness;
    EXPECT_EQ(harness.run("get_game_directory"), null_answer());
    EXPECT_EQ(harness.run("set_game_directory", R"({"directory": "/does/not/exist"})"), null_answer());
    EXPECT_EQ(harness.run("get_game_directory"), text_answer("/does/not/exist"));
    EXPECT_EQ(saved_game_directory(harness), "/does/not/exist");
    EXPECT_EQ(harness.run("set_game_directory", R"({})"),
              error(invalid_argument_text("set_game_directory", "directory",
                                          "command set_game_directory missing required key directory")));
}

TEST(GameFolderCommandsTest, FailedSaveKeepsTheNewFolderInUse) {
    test::FakeLauncher launcher;
    test::CommandHarness harness;
    harness.state.launcher = &launcher;
    std::filesystem::create_directories(harness.folder() / "config.yml");
    const auto game = harness.scratch("game");
    std::filesystem::create_directories(game);
    test::write_file(game / "Ragnarok.exe", "");

    expect_rename_refused(harness.run("set_game_directory", nlohmann::json{{"directory", game.string()}}.dump()),
                          "IO error: ", harness.folder() / "config.yml");
    EXPECT_EQ(harness.run("get_game_directory"), text_answer(game.string()));
    EXPECT_EQ(harness.run("launch_game", R"({"token": ""})"), null_answer());
    ASSERT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(launcher.starts[0].working_directory, game);

    platform::set_exe_path_for_testing(std::filesystem::path("zelk-patcher"));
    EXPECT_EQ(harness.run("set_game_directory", R"({"directory": "other"})"),
              error("Failed to get executable directory"));
    EXPECT_EQ(harness.run("get_game_directory"), text_answer("other"));
}

TEST(GameFolderCommandsTest, SelectingTheGameDirectory) {
    test::CommandHarness harness;
    EXPECT_EQ(harness.run("select_game_directory"), error("No directory selected"));
    EXPECT_FALSE(std::filesystem::exists(harness.folder() / "config.yml"));
    harness.host.script_answer(std::filesystem::path("relative/game"));
    EXPECT_EQ(harness.run("select_game_directory"), error("Invalid directory: not a local path: 'relative/game'"));
    EXPECT_EQ(harness.run("get_game_directory"), null_answer());

    const auto game = harness.scratch("g\xff");
    harness.host.script_answer(game);
    const std::string shown = harness.scratch("g\xEF\xBF\xBD").string();
    EXPECT_EQ(harness.run("select_game_directory"), text_answer(shown));
    EXPECT_EQ(saved_game_directory(harness), shown);
    const auto pickers = harness.host.pickers();
    ASSERT_EQ(pickers.size(), 3u);
    for (const auto& picker : pickers) {
        EXPECT_EQ(picker.title, "Select Game Directory");
        EXPECT_FALSE(picker.filter);
    }
}

class ManualPatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(game);
        harness.state.config->value.app.game_directory = game.string();
    }
    CommandAnswer pick(std::optional<std::filesystem::path> file) {
        harness.host.script_answer(std::move(file));
        return harness.run("manual_patch");
    }

    test::CommandHarness harness;
    std::filesystem::path game = harness.scratch("game");
};

TEST_F(ManualPatchTest, PickerComesFirstAndItsAnswersAreChecked) {
    harness.state.config->value.app.game_directory.reset();
    EXPECT_EQ(pick(std::nullopt), error("No file selected"));
    EXPECT_EQ(pick(harness.scratch("a.thor")), error("Game directory not set"));
    harness.state.config->value.app.game_directory = game.string();
    EXPECT_EQ(pick(std::filesystem::path("a.thor")), error("Invalid file: not a local path: 'a.thor'"));
    for (const auto& nameless : {std::filesystem::path("/"), game / "..", game / "."})
        EXPECT_EQ(pick(nameless), error("Invalid file name")) << nameless;
    EXPECT_EQ(pick(harness.scratch("missing.thor")),
              error("Failed to copy patch file: No such file or directory (os error 2)"));

    const auto pickers = harness.host.pickers();
    ASSERT_EQ(pickers.size(), 7u);
    EXPECT_EQ(pickers[0].title, "Select Patch File");
    ASSERT_TRUE(pickers[0].filter);
    EXPECT_EQ(pickers[0].filter->name, "Patch Files");
    EXPECT_EQ(pickers[0].filter->extensions,
              (std::vector<std::string>{"zelk", "thor", "zgp", "rgz", "gpf", "grf"}));
    EXPECT_TRUE(std::filesystem::is_empty(game));
}

TEST_F(ManualPatchTest, CopyReplacesAFileOfTheSameName) {
    test::write_file(harness.scratch("update.thor"), "new patch");
    test::write_file(game / "update.thor", "old patch, longer");
    EXPECT_EQ(pick(harness.scratch("update.thor")), null_answer());
    EXPECT_EQ(contents(game / "update.thor"), "new patch");
    EXPECT_EQ(contents(harness.scratch("update.thor")), "new patch");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(game), {}), 1);
}

// Copying a file onto itself would empty it before reading it.
TEST_F(ManualPatchTest, PickingTheCopyInTheGameFolderKeepsIt) {
    test::write_file(game / "update.zgp", "the only copy");
    std::filesystem::create_directory_symlink(game, harness.scratch("game link"));
    for (const auto& path : {game / "update.zgp", harness.scratch("game link") / "update.zgp"}) {
        EXPECT_EQ(pick(path), null_answer()) << path;
        EXPECT_EQ(contents(game / "update.zgp"), "the only copy") << path;
    }
}

TEST_F(ManualPatchTest, FailedCopyLeavesNoPartialFile) {
    test::write_file(harness.scratch("data.grf"), "archive");
    std::filesystem::create_directories(game / "data.grf");
    expect_rename_refused(pick(harness.scratch("data.grf")), "Failed to copy patch file: ", game / "data.grf");
    EXPECT_TRUE(std::filesystem::is_directory(game / "data.grf"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(game), {}), 1);
}

TEST(ResetCacheTest, ForgetsTheAppliedRecord) {
    test::CommandHarness harness;
    const auto game = harness.scratch("game");
    std::filesystem::create_directories(game);
    harness.state.config->value.app.game_directory = game.string();
    const auto record = game / ".patch_cache" / "applied_patches.txt";

    EXPECT_EQ(harness.run("reset_cache"), null_answer());
    EXPECT_TRUE(std::filesystem::is_directory(game / ".patch_cache"));
    test::write_file(record, "a.thor\n");
    EXPECT_EQ(harness.run("reset_cache"), null_answer());
    EXPECT_FALSE(std::filesystem::exists(record));

    std::filesystem::create_directories(record);
    EXPECT_EQ(harness.run("reset_cache"), error("IO error: Is a directory (os error 21)"));
    test::write_file(harness.scratch("file"), "");
    harness.state.config->value.app.game_directory = harness.scratch("file").string();
    EXPECT_EQ(harness.run("reset_cache"), error("IO error: Failed to create the game folder " + harness.scratch("file").string() +
                                                ": Not a directory (os error 20)"));

    // Without a game folder the patcher's own folder holds the record.
    harness.state.config->value.app.game_directory.reset();
    EXPECT_EQ(harness.run("reset_cache"), null_answer());
    EXPECT_TRUE(std::filesystem::is_directory(harness.folder() / ".patch_cache"));
}

TEST(ShowMessageTest, TextsAreShownLiterallyAtTheChosenLevel) {
    struct Case {
        std::string arguments;
        MessageKind kind;
    };
    const Case cases[] = {
        {R"("kind": "error")", MessageKind::Error},
        {R"("kind": "warning")", MessageKind::Warning},
        {R"("kind": "Error")", MessageKind::Info},
        {R"("kind": "info")", MessageKind::Info},
        {R"("kind": null)", MessageKind::Info},
        {R"("other": 1)", MessageKind::Info},
    };
    test::CommandHarness harness;
    for (const Case& c : cases)
        EXPECT_EQ(harness.run("show_message", R"({"title": "%s%n", "message": "<b>x</b> &amp; %d", )" + c.arguments + "}"),
                  null_answer());
    const auto messages = harness.host.messages();
    ASSERT_EQ(messages.size(), std::size(cases));
    for (std::size_t index = 0; index < messages.size(); ++index) {
        EXPECT_EQ(messages[index].title, "%s%n");
        EXPECT_EQ(messages[index].text, "<b>x</b> &amp; %d");
        EXPECT_EQ(messages[index].kind, cases[index].kind) << cases[index].arguments;
    }
    EXPECT_EQ(harness.run("show_message", R"({"title": "t"})"),
              error(invalid_argument_text("show_message", "message", "command show_message missing required key message")));
    EXPECT_EQ(harness.run("show_message", R"({"title": "t", "message": "m", "kind": 1})"),
              error(invalid_argument_text("show_message", "kind", "invalid type: number, expected a string")));
    EXPECT_EQ(harness.host.messages().size(), std::size(cases));
}

}  // namespace
}  // namespace zelk::ui
