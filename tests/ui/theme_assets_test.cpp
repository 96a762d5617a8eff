/*
 * Checks how inline_theme_assets turns a stylesheet's url(...) references into data URIs, and
 * which references must come back exactly as written. The fixture lays out a theme folder with one
 * picture and a sibling folder outside it; the tests add files of their own, pass CSS through
 * inline_text and compare the result. A picture named once is written in place, while one named
 * again is declared in a :root block after the stylesheet and reached through var(), which
 * declared() spells out for the expectations. Where a warning is expected, a log::Capture has to
 * be open before the call.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/log.h"
#include "support/temp_dir.h"
#include "ui/theme_assets.h"

namespace zelk::ui {
namespace {

// Creates the missing parent folders first, so a test can name a nested path such as
// theme/HTTPS:/img/bg.png in one call.
void put(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::create_directories(path.parent_path());
    test::write_file(path, contents);
}

constexpr std::string_view kTarget = "zelk_ui::commands";

// "PNG!" as the data URI of a png file.
const std::string kInlinedPng = "\"data:image/png;base64,UE5HIQ==\"";

// The block that declares the shared files' data URIs, in the order of their first use.
std::string declared(const std::vector<std::string>& data_uris) {
    // Numbers start at 1 and the URIs bring their own quotes: one entry U gives a newline, then
    // :root{--zelk-asset-1:url(U);} and a closing newline. The expectations compare this block
    // byte for byte, both newlines included.
    std::string block = "\n:root{";
    for (std::size_t i = 0; i < data_uris.size(); ++i)
        block += "--zelk-asset-" + std::to_string(i + 1) + ":url(" + data_uris[i] + ");";
    return block + "}\n";
}

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
    // twice in "aaa".
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class ThemeAssetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        put(theme / "img" / "bg.png", "PNG!");
        // Holds the same bytes as the picture inside the theme, so a reference that escaped the
        // folder would show up as an ordinary inlined PNG.
        put(outside / "secret.png", "PNG!");
    }
    std::string inline_text(std::string_view css) { return inline_theme_assets(css, theme); }

    test::TempDir dir;
    // Both paths are built from dir, and members are initialised in declaration order, so they
    // have to stay below it.
    std::filesystem::path theme = dir / "theme";
    std::filesystem::path outside = dir / "elsewhere";
};

TEST_F(ThemeAssetsTest, ReferencesAreInlinedOrLeftAsWritten) {
    put(theme / "HTTPS:" / "img" / "bg.png", "PNG!");
    put(theme / "img" / "LOGO.PNG", "PNG!");
    put(theme / "img" / "old.bmp", "BM");
    put(theme / "img" / "pic.jpeg", "J");
    put(theme / "img" / "icon.svg", "<svg/>");
    struct Case {
        std::string css;
        std::string expected;
    };
    // Inlining drops the blanks and quotes inside url( ), while a reference that is left alone
    // keeps them. A mention inside a CSS comment counts as a use, so case b shares its picture.
    // The path img/../img/bg.png stays as written although it leads to a file inside the theme,
    // and so do an empty url, an unclosed one and an upper-case URL(.
    const Case cases[] = {
        {"a{background:url( 'img/bg.png' ) no-repeat}", "a{background:url(" + kInlinedPng + ") no-repeat}"},
        {"b{x:url(\"img/bg.png\")}/* url(img/bg.png) */",
         "b{x:var(--zelk-asset-1)}/* var(--zelk-asset-1) */" + declared({kInlinedPng})},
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

TEST_F(ThemeAssetsTest, AFileNamedSeveralTimesIsWrittenOnceAndNamedByItsProperty) {
    put(theme / "img" / "icon.svg", "<svg/>");
    put(theme / "font.ttf", "F");
    const std::string svg = "\"data:image/svg+xml;base64,PHN2Zy8+\"";
    const std::string font = "\"data:application/octet-stream;base64,Rg==\"";
    struct Case {
        std::string css;
        std::string expected;
    };
    // Property numbers go to shared files only: in the first case icon.svg is used once and stays
    // in place, so bg.png is number 1 throughout. ./img/bg.png and img/bg.png count as one file.
    // In the second case the order of first use decides, making the svg 1 and the picture 2.
    const Case cases[] = {
        {"a{b:url(img/bg.png)} c{d:url(img/icon.svg), url( 'img/bg.png' )} e{f:image-set(url(./img/bg.png) 1x)}",
         "a{b:var(--zelk-asset-1)} c{d:url(" + svg + "), var(--zelk-asset-1)} e{f:image-set(var(--zelk-asset-1) 1x)}" +
             declared({kInlinedPng})},
        {"a{b:url(img/icon.svg) url(img/bg.png)} c{d:url(img/bg.png) url(img/icon.svg)}",
         "a{b:var(--zelk-asset-1) var(--zelk-asset-2)} c{d:var(--zelk-asset-2) var(--zelk-asset-1)}" +
             declared({svg, kInlinedPng})},
        // A descriptor takes no var(): the font goes in place each time, the picture is shared.
        {"@font-face{font-family:f;src:url(font.ttf)}@FONT-FACE{font-family:g;src:url(font.ttf)}"
         "a{b:url(font.ttf)} c{d:url(img/bg.png)} e{f:url(img/bg.png)}",
         "@font-face{font-family:f;src:url(" + font + ")}@FONT-FACE{font-family:g;src:url(" + font + ")}"
         "a{b:url(" + font + ")} c{d:var(--zelk-asset-1)} e{f:var(--zelk-asset-1)}" + declared({kInlinedPng})},
    };
    for (const Case& c : cases) EXPECT_EQ(inline_text(c.css), c.expected) << c.css;

    // A small stylesheet naming one large picture 200 times carries its data once.
    const std::string picture(MAX_INLINE_ASSET_BYTES, 'p');
    put(theme / "big.png", picture);
    std::string css;
    for (int i = 0; i < 200; ++i) css += ".x" + std::to_string(i) + "{background:url(big.png)}\n";
    const std::string rewritten = inline_text(css);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(picture.data());
    const std::string encoded = encode_base64({bytes, picture.size()});
    EXPECT_EQ(occurrences(rewritten, encoded), 1u);
    EXPECT_EQ(occurrences(rewritten, "{background:var(--zelk-asset-1)}"), 200u);
    // Each reference grows from the 12 characters of url(big.png) to the 19 of
    // var(--zelk-asset-1), 1400 in all. That and the short declaration fit well within the second
    // css.size(), which is about 6000, whereas a second copy of the data would not.
    EXPECT_LT(rewritten.size(), encoded.size() + 2 * css.size());
}

TEST_F(ThemeAssetsTest, PastTheStylesheetBudgetLaterReferencesStayAsWrittenWithOneWarning) {
    // Each file's data URI is some 2.7 MiB: two fit within the budget, a third does not.
    const std::string picture(MAX_INLINE_ASSET_BYTES, 'p');
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) put(theme / name, picture);
    log::Capture capture;
    // b.png is named twice but uses the budget once. Once c.png fails to fit, everything after it
    // stays as written, even the second a.png, whose data is already declared. The first a.png
    // still goes through its property, although it ends up as that property's one user.
    const std::string rewritten = inline_text("p{x:url(a.png)} q{x:url(b.png) url(b.png)} r{x:url(c.png)} s{x:url(d.png)} t{x:url(a.png)}");
    EXPECT_LE(rewritten.size(), MAX_THEME_STYLESHEET_BYTES);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(picture.data());
    const std::string data = "\"data:image/png;base64," + encode_base64({bytes, picture.size()}) + "\"";
    EXPECT_EQ(rewritten, "p{x:var(--zelk-asset-1)} q{x:var(--zelk-asset-2) var(--zelk-asset-2)} r{x:url(c.png)} "
                         "s{x:url(d.png)} t{x:url(a.png)}" + declared({data, data}));
    EXPECT_EQ(capture.messages(log::Level::Warn, kTarget),
              std::vector<std::string>{"theme stylesheet would pass 8388608 bytes at asset c.png — it and later "
                                       "assets left as-is"});
}

TEST_F(ThemeAssetsTest, SizeLimitIsInclusive) {
    // The two files differ by a single byte: 2097152 is still inlined and 2097153 is not. The
    // warning quotes both numbers.
    const std::string at_limit(MAX_INLINE_ASSET_BYTES, 'x');
    put(theme / "at.png", at_limit);
    put(theme / "over.png", at_limit + "x");
    log::Capture capture;

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(at_limit.data());
    EXPECT_EQ(inline_text("url(at.png)"),
              "url(\"data:image/png;base64," + encode_base64({bytes, at_limit.size()}) + "\")");
    EXPECT_EQ(inline_text("url(over.png)"), "url(over.png)");
    EXPECT_EQ(capture.messages(log::Level::Warn, kTarget),
              std::vector<std::string>{"theme asset over.png is 2097153 bytes, over the 2097152 inline limit — left as-is"});
}

TEST_F(ThemeAssetsTest, MissingAndUnreadableAssetsAreWarnedAndKept) {
    // A directory with a picture's name exists but can't be read as a file, so it takes the
    // unreadable path and not the "not found" one. The expected text is the Linux wording for
    // error 21.
    std::filesystem::create_directories(theme / "folder.png");
    log::Capture capture;
    EXPECT_EQ(inline_text("url(none.png) url(folder.png)"), "url(none.png) url(folder.png)");
    const auto warnings = capture.messages(log::Level::Warn, kTarget);
    // Stops the test here if the count is wrong, since the next lines index both entries. Warnings
    // come in the order of the references.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "theme asset none.png not found in " + theme.string());
    EXPECT_EQ(warnings[1], "theme asset folder.png unreadable: Is a directory (os error 21)");
}

// Windows roots and links out of the folder would otherwise pull any readable file of the
// player's disk into the page. The files exist here under those literal names, so only
// the rule keeps them out.
TEST_F(ThemeAssetsTest, NothingOutsideTheStylesheetFolderIsInlined) {
    // On a POSIX system the colon and the backslash are ordinary name characters, so these become
    // real files below the theme: "C:/x.png" is x.png in a folder called "C:". The list covers
    // drive paths with either slash, a network share, a root without a drive and a path relative
    // to a drive.
    const std::string rooted[] = {"C:/x.png", "C:\\x.png", "\\\\host\\share\\x.png", "\\x.png", "c:x.png"};
    for (const std::string& reference : rooted) {
        put(theme / reference, "PNG!");
        EXPECT_EQ(inline_text("url(" + reference + ")"), "url(" + reference + ")");
        EXPECT_EQ(inline_text("url('" + reference + "')"), "url('" + reference + "')");
    }
    std::filesystem::create_directory_symlink(outside, theme / "shared");
    std::filesystem::create_symlink(outside / "secret.png", theme / "img" / "away.png");
    std::filesystem::create_symlink(theme / "img" / "bg.png", theme / "img" / "alias.png");
    // alias.png and pictures/bg.png both resolve to img/bg.png. The last expectation therefore
    // sees one file named twice, shared under property 1.
    std::filesystem::create_directory_symlink(theme / "img", theme / "pictures");

    // Opened after the loop above, so the expected list holds the warnings for the two escaping
    // links and nothing from the rooted references.
    log::Capture capture;
    EXPECT_EQ(inline_text("url(img/away.png) url(shared/secret.png)"), "url(img/away.png) url(shared/secret.png)");
    EXPECT_EQ(capture.messages(log::Level::Warn, kTarget),
              (std::vector<std::string>{"theme asset img/away.png lies outside " + theme.string() + " — left as-is",
                                        "theme asset shared/secret.png lies outside " + theme.string() +
                                            " — left as-is"}));
    // Links that stay inside, and subfolders, keep working.
    EXPECT_EQ(inline_text("url(img/alias.png) url(pictures/bg.png)"),
              "var(--zelk-asset-1) var(--zelk-asset-1)" + declared({kInlinedPng}));
}

}  // namespace
}  // namespace zelk::ui
