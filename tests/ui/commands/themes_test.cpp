/*
 * Runs the theme and resource commands by name through a command harness and compares each answer,
 * a JSON value or an error text, with the expected one. A test builds a configuration, puts files
 * below the harness folders, runs a command and then often changes the disk or the configuration
 * and runs it again, so answers have to follow the state at the time of the call. Error texts are
 * spelled out in full, so changing a word of a message means changing it here too.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/exe_path.h"
#include "support/command_harness.h"

namespace zelk::ui {
namespace {

// Creates the parent folders first, so a test can name a nested path straight away. Putting the
// same path twice replaces the contents, which the size limit test relies on.
void put(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::create_directories(path.parent_path());
    test::write_file(path, contents);
}

// Leaving out a custom file means it is not set at all. For layouts that differs from blank text:
// without one, a missing theme layout answers null; with blank text it is an error.
core::Config theme_config(std::string theme, std::optional<std::string> custom_css = std::nullopt,
                          std::optional<std::string> custom_layout = std::nullopt) {
    core::Config config = core::default_config();
    config.ui.theme = std::move(theme);
    config.ui.custom_css = std::move(custom_css);
    config.ui.custom_layout = std::move(custom_layout);
    return config;
}

// The answer's JSON value, or the error text for a failed answer.
nlohmann::json value_of(const CommandAnswer& answer) {
    // Giving a failure the form of a JSON string lets one comparison cover both outcomes. An
    // answer that is not valid JSON makes parse throw, which fails the test.
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json("error: " + answer.error());
}

// The relative path goes into the text exactly as given. Callers pass the trimmed path for the
// theme commands and the untrimmed one for resolve_resource_path.
std::string not_found_text(const test::CommandHarness& harness, const std::string& relative) {
    const auto& e = harness.folder();
    return "Resource not found: '" + relative + "'. Searched in:\n  - " + (e / relative).string() + "\n  - " +
           (e / "public" / relative).string() + "\n  - " + (e / "assets" / relative).string() +
           "\nPlace the file in one of those locations or update the path in config.yml.";
}

TEST(ThemeCommandsTest, NoThemeAnswersNullWithoutLookingAtTheDisk) {
    // The name is compared trimmed and without regard to case, so "  DeFaULT\t" is the default
    // theme and a lone ideographic space (U+3000) is an empty name. The custom paths "  " and "\n"
    // are blank and count as no file.
    for (const char* theme : {"default", "  DeFaULT\t", "", " \u3000 "}) {
        test::CommandHarness harness(theme_config(theme, "  ", "\n"));
        // Any look-up would now fail.
        platform::set_exe_path_for_testing(std::filesystem::path("zelk-patcher"));
        EXPECT_EQ(value_of(harness.run("load_theme_css")), nullptr) << theme;
        EXPECT_EQ(value_of(harness.run("load_theme_layout")), nullptr) << theme;
    }
}

TEST(ThemeCommandsTest, MissingThemeFiles) {
    // The name is trimmed before it becomes a folder name, so " dark " leads to themes/dark. The
    // blank stylesheet path falls back to the theme's own file.
    test::CommandHarness harness(theme_config(" dark ", "   "));
    EXPECT_EQ(harness.run("load_theme_css"), tl::unexpected(not_found_text(harness, "themes/dark/theme.css")));
    // A theme need not have a layout; a configured custom layout, blank or not, must be found.
    EXPECT_EQ(harness.run("load_theme_layout"), null_answer());
    // The configuration is changed in place, so the next run has to read it again instead of using
    // what it saw before.
    harness.state.config->value.ui.custom_layout = " ";
    EXPECT_EQ(harness.run("load_theme_layout"), tl::unexpected(not_found_text(harness, "themes/dark/layout.html")));
    harness.state.config->value.ui.custom_layout = " my/layout.html ";
    EXPECT_EQ(harness.run("load_theme_layout"), tl::unexpected(not_found_text(harness, "my/layout.html")));

    // A bare file name has no parent folder, so the command stops before any search and gives a
    // different error from the not-found text.
    platform::set_exe_path_for_testing(std::filesystem::path("zelk-patcher"));
    EXPECT_EQ(harness.run("load_theme_css"), tl::unexpected(std::string("Failed to get executable directory")));
}

// Copies are added from the last place searched to the first: resource folder, assets, public,
// then the folder itself. Each new copy has to take over while the older ones stay. Added the
// other way round, the first match would go on winning and the order would not be tested.
TEST(ThemeCommandsTest, ResourcesAreFoundInSearchOrder) {
    test::CommandHarness harness;
    const auto answer = [&](const char* path) {
        // dump() escapes quotes and backslashes, so a path reaches the command as valid JSON.
        return value_of(harness.run("resolve_resource_path", nlohmann::json{{"path", path}}.dump()));
    };
    put(harness.resource_folder() / "img" / "logo.png", "r");
    EXPECT_EQ(answer("img/logo.png"), (harness.resource_folder() / "img" / "logo.png").string());
    put(harness.folder() / "assets" / "img" / "logo.png", "a");
    EXPECT_EQ(answer("img/logo.png"), (harness.folder() / "assets" / "img" / "logo.png").string());
    put(harness.folder() / "public" / "img" / "logo.png", "p");
    EXPECT_EQ(answer("img/logo.png"), (harness.folder() / "public" / "img" / "logo.png").string());
    // This match is a directory and still wins over the files: the search asks whether the path
    // exists, not whether it is a regular file.
    std::filesystem::create_directories(harness.folder() / "img" / "logo.png");
    EXPECT_EQ(answer("img/logo.png"), (harness.folder() / "img" / "logo.png").string());
    // Absolute paths stand alone; the argument is not trimmed.
    const auto absolute = harness.scratch("music.ogg");
    put(absolute, "m");
    EXPECT_EQ(answer(absolute.c_str()), absolute.string());
    EXPECT_EQ(answer(" img/logo.png"), "error: " + not_found_text(harness, " img/logo.png"));
    EXPECT_EQ(harness.run("resolve_resource_path", R"({"path": 3})"),
              tl::unexpected(invalid_argument_text("resolve_resource_path", "path",
                                                   "invalid type: number, expected a string")));
}

TEST(ThemeCommandsTest, StylesheetAndLayoutAreReadWithinTheLimit) {
    test::CommandHarness harness(theme_config("big"));
    const auto theme = harness.folder() / "themes" / "big";
    std::filesystem::create_directories(theme);
    // 524,288 is 512 x 1,024, and a file of exactly that size is accepted. One more byte gives the
    // 524,289 named in the refusals below.
    const std::string at_limit(524'288, 'a');
    for (const char* file : {"theme.css", "layout.html"}) put(theme / file, at_limit);
    EXPECT_EQ(value_of(harness.run("load_theme_css")), at_limit);
    EXPECT_EQ(value_of(harness.run("load_theme_layout")), at_limit);

    for (const char* file : {"theme.css", "layout.html"}) put(theme / file, at_limit + "a");
    EXPECT_EQ(harness.run("load_theme_css"),
              tl::unexpected(std::string("Theme 'themes/big/theme.css' is 524289 bytes; the limit is 524288 — this is "
                                         "a stylesheet, not an asset bundle")));
    EXPECT_EQ(harness.run("load_theme_layout"),
              tl::unexpected(std::string("Layout 'themes/big/layout.html' is 524289 bytes; the limit is 524288")));

    // The byte 0xFF occurs nowhere in valid UTF-8. At four bytes the file passes the size check,
    // so decoding is the step that fails.
    for (const char* file : {"theme.css", "layout.html"}) put(theme / file, "a{}\xff");
    EXPECT_EQ(harness.run("load_theme_css"), tl::unexpected(std::string("Theme 'themes/big/theme.css' is not readable "
                                                                      "text: stream did not contain valid UTF-8")));
    EXPECT_EQ(harness.run("load_theme_layout"),
              tl::unexpected(std::string("Layout 'themes/big/layout.html' is not readable text: stream did not "
                                         "contain valid UTF-8")));

    // The file has to go first, as a directory cannot be created over it. The search finds the
    // directory, so the failure comes from reading it; the wording and number 21 are those of
    // Linux.
    for (const char* file : {"theme.css", "layout.html"}) {
        std::filesystem::remove(theme / file);
        std::filesystem::create_directories(theme / file);
    }
    EXPECT_EQ(harness.run("load_theme_css"), tl::unexpected(std::string("Theme 'themes/big/theme.css' could not be "
                                                                      "read: Is a directory (os error 21)")));
    EXPECT_EQ(harness.run("load_theme_layout"), tl::unexpected(std::string("Layout 'themes/big/layout.html' could not "
                                                                         "be read: Is a directory (os error 21)")));
}

TEST(ThemeCommandsTest, CustomFilesWinAndLoadWithoutByteOrderMark) {
    test::CommandHarness harness(theme_config("dark", "  skin/main.css ", "skin/page.html"));
    // The literal is split after \xBF because a hex escape takes in all hex digits that follow,
    // and the "b" of "body" is one.
    put(harness.folder() / "public" / "skin" / "main.css", "\xEF\xBB\xBF" "body{background:url(bg.png)}");
    put(harness.folder() / "public" / "skin" / "bg.png", "PNG!");
    put(harness.folder() / "public" / "skin" / "page.html", "\xEF\xBB\xBF<div id=\"a\"></div>");
    log::Capture capture;

    // The picture exists only beside the stylesheet, so its relative address is resolved from
    // there. "PNG!" in base64 is "UE5HIQ==".
    EXPECT_EQ(value_of(harness.run("load_theme_css")), "body{background:url(\"data:image/png;base64,UE5HIQ==\")}");
    EXPECT_EQ(value_of(harness.run("load_theme_layout")), "<div id=\"a\"></div>");
    // The sizes are those of the answers, not of the files: 54 bytes with the picture written in
    // and the mark removed, 18 for the layout without its three-byte mark.
    EXPECT_EQ(capture.messages(log::Level::Info, "zelk_ui::commands"),
              (std::vector<std::string>{"Loaded theme overlay 'skin/main.css' (54 bytes)",
                                        "Loaded theme layout 'skin/page.html' (18 bytes)"}));
}

}  // namespace
}  // namespace zelk::ui
