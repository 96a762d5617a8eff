/*
 * Checks how inline_theme_assets rewrites the url(...) references of a stylesheet: a file inside
 * the theme folder becomes a base64 data URI, and any other reference stays exactly as written.
 * The tests lay out real files and links in a temporary folder, pass CSS text through the function
 * and compare the whole result. Where a reference is refused for its size, its absence or its
 * place, they also compare the warnings captured from the log.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/log.h"
#include "support/temp_dir.h"
#include "ui/theme_assets.h"

namespace zelk::ui {
namespace {

// Creates the parent folders first, so a test can name a nested path, or an odd one such as
// C:/x.png, in one step.
void put(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::create_directories(path.parent_path());
    test::write_file(path, contents);
}

// The log target the warnings are filtered by; it has to match the one used for logging, or the
// captured lists stay empty.
constexpr std::string_view kTarget = "zelk_ui::commands";

// "PNG!" as the data URI of a png file.
const std::string kInlinedPng = "\"data:image/png;base64,UE5HIQ==\"";

class ThemeAssetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        put(theme / "img" / "bg.png", "PNG!");
        // Has the same bytes as the image inside the theme, so if it were let through it would
        // appear as the same data URI.
        put(outside / "secret.png", "PNG!");
    }
    std::string inline_text(std::string_view css) { return inline_theme_assets(css, theme); }

    // Must stay ahead of theme and outside, which are initialised from it in order of declaration.
    test::TempDir dir;
    std::filesystem::path theme = dir / "theme";
    std::filesystem::path outside = dir / "elsewhere";
};

TEST_F(ThemeAssetsTest, ReferencesAreInlinedOrLeftAsWritten) {
    put(theme / "HTTPS:" / "img" / "bg.png", "PNG!");
    put(theme / "img" / "LOGO.PNG", "PNG!");
    // A known type is not required: bmp is inlined under the general binary type, and its two
    // bytes become Qk0= with one padding sign.
    put(theme / "img" / "old.bmp", "BM");
    put(theme / "img" / "pic.jpeg", "J");
    put(theme / "img" / "icon.svg", "<svg/>");
    struct Case {
        std::string css;
        std::string expected;
    };
    // Blanks and quotes inside the parentheses are dropped when a reference is inlined but kept
    // when it is not. CSS comments get no special treatment, so a url in one is inlined too.
    // img/../img/bg.png leads to an existing file inside the theme and is still left alone, as are
    // an upper-case URL( and a url( that is never closed.
    const Case cases[] = {
        {"a{background:url( 'img/bg.png' ) no-repeat}", "a{background:url(" + kInlinedPng + ") no-repeat}"},
        {"b{x:url(\"img/bg.png\")}/* url(img/bg.png) */", "b{x:url(" + kInlinedPng + ")}/* url(" + kInlinedPng + ") */"},
        {"c{x:url(img/LOGO.PNG)}", "c{x:url(\"data:image/png;base64,UE5HIQ==\")}"},
        {"d{x:url(img/old.bmp)}", "d{x:url(\"data:application/octet-stream;base64,Qk0=\")}"},
        {"e{x:url(img/pic.jpeg) url(img/icon.svg)}",
         "e{x:url(\"data:image/jpeg;base64,Sg==\") url(\"data:image/svg+xml;base64,PHN2Zy8+\")}"},
        // Looked up as a local file: the scheme test is case-sensitive.
        {"f{x:url(HTTPS://img/bg.png)}", "f{x:url(" + kInlinedPng + ")}"},
        {"g{x:url( \"data:image/png;base64,AA\" )}", "g{x:url( \"data:image/png;base64,AA\" )}"},
        {"h{x:url(http://x.test/img/bg.png) url( https://x.test/a.png )}",
         "h{x:url(http://x.test/img/bg.png) url( https://x.test/a.png )}"},
        {"i{x:url( '/img/bg.png' )}", "i{x:url( '/img/bg.png' )}"},
        {"j{x:url(img/../img/bg.png) url(img/a..b.png)}", "j{x:url(img/../img/bg.png) url(img/a..b.png)}"},
        {"k{x:url(  ) url('')}", "k{x:url(  ) url('')}"},
        {"l{x:url(img/bg.png", "l{x:url(img/bg.png"},
        {"m{x:URL(img/bg.png)}", "m{x:URL(img/bg.png)}"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(inline_text(c.css), c.expected) << c.css;
}

TEST_F(ThemeAssetsTest, SizeLimitIsInclusive) {
    // The two files differ by one byte, 2097152 against 2097153, so the test pins which side of
    // the limit is still inlined.
    const std::string at_limit(MAX_INLINE_ASSET_BYTES, 'x');
    put(theme / "at.png", at_limit);
    put(theme / "over.png", at_limit + "x");
    log::Capture capture;

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(at_limit.data());
    EXPECT_EQ(inline_text("url(at.png)"),
              "url(\"data:image/png;base64," + encode_base64({bytes, at_limit.size()}) + "\")");
    EXPECT_EQ(inline_text("url(over.png)"), "url(over.png)");
    // The list has one entry, so the file of exactly the limit is inlined without a warning.
    EXPECT_EQ(capture.messages(log::Level::Warn, kTarget),
              std::vector<std::string>{"theme asset over.png is 2097153 bytes, over the 2097152 inline limit — left as-is"});
}

TEST_F(ThemeAssetsTest, MissingAndUnreadableAssetsAreWarnedAndKept) {
    // A folder with an image's name exists but cannot be read as a file, which separates
    // "unreadable" from "not found".
    std::filesystem::create_directories(theme / "folder.png");
    log::Capture capture;
    // Both references stand in one text to show that the first failure does not end the pass: each
    // gets its own warning, in order of appearance.
    EXPECT_EQ(inline_text("url(none.png) url(folder.png)"), "url(none.png) url(folder.png)");
    const auto warnings = capture.messages(log::Level::Warn, kTarget);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "theme asset none.png not found in " + theme.string());
    EXPECT_EQ(warnings[1], "theme asset folder.png unreadable: Is a directory (os error 21)");
}

// Windows roots and links out of the folder would otherwise pull any readable file of the
// player's disk into the page. The files exist here under those literal names, so only
// the rule keeps them out.
TEST_F(ThemeAssetsTest, NothingOutsideTheStylesheetFolderIsInlined) {
    // Colons and backslashes are ordinary characters in file names on Linux, so each of these can
    // be created below the theme folder. They cover a drive with either slash, a network share, a
    // root without a drive and a drive without a root.
    const std::string rooted[] = {"C:/x.png", "C:\\x.png", "\\\\host\\share\\x.png", "\\x.png", "c:x.png"};
    for (const std::string& reference : rooted) {
        put(theme / reference, "PNG!");
        EXPECT_EQ(inline_text("url(" + reference + ")"), "url(" + reference + ")");
        EXPECT_EQ(inline_text("url('" + reference + "')"), "url('" + reference + "')");
    }
    // Of the four links two lead out of the theme, one to a folder and one to a file, and two stay
    // within it. The names alone do not tell them apart.
    std::filesystem::create_directory_symlink(outside, theme / "shared");
    std::filesystem::create_symlink(outside / "secret.png", theme / "img" / "away.png");
    std::filesystem::create_symlink(theme / "img" / "bg.png", theme / "img" / "alias.png");
    std::filesystem::create_directory_symlink(theme / "img", theme / "pictures");

    log::Capture capture;
    // Neither reference has a root or a ".." in it, so it is the place the link leads to that
    // decides, for the file itself and for a folder on the way.
    EXPECT_EQ(inline_text("url(img/away.png) url(shared/secret.png)"), "url(img/away.png) url(shared/secret.png)");
    EXPECT_EQ(capture.messages(log::Level::Warn, kTarget),
              (std::vector<std::string>{"theme asset img/away.png lies outside " + theme.string() + " — left as-is",
                                        "theme asset shared/secret.png lies outside " + theme.string() +
                                            " — left as-is"}));
    // Links that stay inside, and subfolders, keep working.
    EXPECT_EQ(inline_text("url(img/alias.png) url(pictures/bg.png)"),
              "url(" + kInlinedPng + ") url(" + kInlinedPng + ")");
}

}  // namespace
}  // namespace zelk::ui
