/*
 * Checks the text helpers and the HTTP status phrases by comparing their results with fixed
 * expected values, mostly from tables of input and answer. The tests share no state and can run in
 * any order. Text outside ASCII is mostly written as UTF-8 byte escapes, so that a row shows
 * exactly which bytes go in and come out, including bytes that form no valid text.
 */
#include <gtest/gtest.h>

#include "base/http_status.h"
#include "base/text/ascii.h"
#include "base/text/utf8.h"
#include "base/text/whitespace.h"
#include "base/text/windows1252.h"
#include "base/text/windows_names.h"

namespace zelk::text {
namespace {

TEST(WhiteSpaceTest, TheUnicodeSetAndNothingElse) {
    // The failure text casts to unsigned to print the code point as a hex number: C++20 has no
    // char stream output for char32_t.
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                       0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    // Look-alikes that are not White_Space: zero-width space, BOM, Mongolian vowel separator, 0x1C-0x1F.
    for (char32_t c : {0x200B, 0xFEFF, 0x180E, 0x1C, 0x1F, 0x00, 0x41})
        EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(WhiteSpaceTest, TrimAndSplit) {
    struct Case {
        std::string input;
        std::string trimmed;
        std::vector<std::string> pieces;
    };
    // Trimming touches only the ends, splitting also the inside. In the fourth row U+2028 (E2 80
    // A8) stays in the trimmed text but separates two pieces. That literal is cut in two because
    // "abc123" would otherwise be read as more digits of the hex escape. Blank input gives no
    // pieces, not one empty piece, and the invalid byte FF is kept as ordinary text.
    const Case cases[] = {
        {"", "", {}},
        {" \t\r\n", "", {}},
        {"\xC2\xA0patch.thor\xE3\x80\x80", "patch.thor", {"patch.thor"}},
        {"a.thor\xE2\x80\xA8" "abc123 +42", "a.thor\xE2\x80\xA8" "abc123 +42", {"a.thor", "abc123", "+42"}},
        {"\xC2\x85x\xC2\x85", "x", {"x"}},
        {"x\xE2\x80\x8By", "x\xE2\x80\x8By", {"x\xE2\x80\x8By"}},  // U+200B is not a separator
        {"\xFF ab", "\xFF ab", {"\xFF", "ab"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_white_space(c.input), c.trimmed) << c.input;
        auto pieces = split_white_space(c.input);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces) << c.input;
    }
}

TEST(Utf8Test, ValidationAndLossyDecoding) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    // In order: an overlong slash, the surrogate U+D800, U+110000 just past the last code point, a
    // cut-off three-byte sequence, a lone continuation byte, and a byte that UTF-8 never uses.
    for (std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "\xFE"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    // One U+FFFD per maximal invalid subpart.
    EXPECT_EQ(decode_utf8_lossy("a\xE2\x82z"), "a\xEF\xBF\xBDz");
    // C0 can start no sequence, so AF is left alone and each byte gets its own replacement.
    EXPECT_EQ(decode_utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // These three bytes are a correct start of a four-byte sequence, so together they count as one
    // error.
    EXPECT_EQ(decode_utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
    // After ED only 80 to 9F may follow. A0 breaks the sequence at once, which leaves three
    // separate errors.
    EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Windows1252Test, EntryNamesDecodeByTheWhatwgIndex) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // 0x81 and 0x8D become the control characters U+0081 and U+008D, so they decode without an
    // error. The NUL row gives its length because a string made from the bare literal would end
    // before the zero byte.
    const Case cases[] = {
        {"\x80", "\xE2\x82\xAC"}, {"\x81", "\xC2\x81"}, {"\x8D", "\xC2\x8D"}, {"\x9F", "\xC5\xB8"},
        {"\xE9", "\xC3\xA9"},     {"\xA0", "\xC2\xA0"}, {"data\\a.bmp", "data\\a.bmp"},
        {std::string("\x00", 1), std::string("\x00", 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_entry_name(c.bytes), c.text);
    // The round trip over all 256 bytes shows that no two bytes share a code point, since each one
    // must come back as itself.
    for (int b = 0; b < 256; ++b) {
        auto back = windows1252_byte(windows1252_code_point(static_cast<unsigned char>(b)));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, b);
    }
    EXPECT_FALSE(windows1252_byte(0x100));
}

TEST(AsciiTest, CaseInsensitiveOnlyForAsciiLetters) {
    EXPECT_TRUE(ascii_iequals("Data\\A.BMP", "data\\a.bmp"));
    // The second bytes, 89 and A9, differ by 0x20 just as ASCII cases do, so folding by that bit
    // alone would wrongly make É equal é.
    EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(ascii_iequals("ab", "abc"));
    EXPECT_TRUE(ascii_iends_with("fix.ZGP", ".zgp"));
}

TEST(WindowsNamesTest, KeysFoldAsciiCaseAndDropTrailingDotsAndSpaces) {
    // A mixed run of dots and spaces goes from the end only; a leading space stays. "." and ".."
    // keep their form, as stripping them would leave an empty key.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"data.grf", "data.grf"},   {"DATA.GRF", "data.grf"},  {"Data.grf.", "data.grf"},
        {"data.grf . ", "data.grf"}, {" data.grf", " data.grf"}, {"\xC3\x89.grf", "\xC3\x89.grf"},
        {".", "."},                 {"..", ".."},              {".hidden", ".hidden"},
    };
    for (auto [component, key] : cases) EXPECT_EQ(windows_name_key(component), key) << component;
    EXPECT_EQ(name_key("Data.grf.", NameRules::Exact), "Data.grf.");
    EXPECT_EQ(name_key("Data.grf.", NameRules::Windows), "data.grf");
}

TEST(WindowsNamesTest, ProblemsOfComponents) {
    using enum WindowsNameProblem;
    // A device name is judged by the part before the first dot, without its trailing spaces: "PRN
    // .txt" is reserved, while ".nul" has nothing before its dot. "com10" is too long to be a
    // port, but the superscript digits (C2 B9, C2 B2, C2 B3) count like 1, 2 and 3. When two
    // problems apply the table fixes the winner: "aux." is a device and "..." is only dots, not a
    // trailing dot.
    const std::pair<std::string_view, std::optional<WindowsNameProblem>> cases[] = {
        {"data.grf", std::nullopt},
        {"auxiliary.txt", std::nullopt},
        {"com10", std::nullopt},
        {"lpt", std::nullopt},
        {"xcon", std::nullopt},
        {".nul", std::nullopt},
        {"\xC2\xB9", std::nullopt},
        {"NUL", ReservedDevice},
        {"aux.txt", ReservedDevice},
        {"COM1", ReservedDevice},
        {"com0.grf", ReservedDevice},
        {"CON", ReservedDevice},
        {"LPT1.grf", ReservedDevice},
        {"PRN .txt", ReservedDevice},
        {"nul.tar.gz", ReservedDevice},
        {"lpt9", ReservedDevice},
        {"COM\xC2\xB9", ReservedDevice},
        {"lpt\xC2\xB2.txt", ReservedDevice},
        {"Com\xC2\xB3", ReservedDevice},
        {"conin$", ReservedDevice},
        {"CONOUT$.log", ReservedDevice},
        {"aux.", ReservedDevice},
        {"a?b", InvalidCharacter},
        {"a*b", InvalidCharacter},
        {"a\"b", InvalidCharacter},
        {"a|b", InvalidCharacter},
        {"a<b", InvalidCharacter},
        {"a>b", InvalidCharacter},
        {"a:b", InvalidCharacter},
        {"tab\tname", InvalidCharacter},
        {"\x1F", InvalidCharacter},
        {"...", OnlyDotsAndSpaces},
        {". .", OnlyDotsAndSpaces},
        {" ", OnlyDotsAndSpaces},
        {"x.", TrailingDotOrSpace},
        {"y ", TrailingDotOrSpace},
        {"data.grf. ", TrailingDotOrSpace},
    };
    for (auto [component, problem] : cases) EXPECT_EQ(windows_name_problem(component), problem) << component;

    // Both kinds of slash separate components, and "." and ".." are passed over although they end
    // in dots. NUL is reported because it comes before "x?y".
    const auto found = first_windows_name_problem("data\\./ok/../NUL/x?y");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->component, "NUL");
    EXPECT_EQ(found->problem, ReservedDevice);
    EXPECT_FALSE(first_windows_name_problem("patches//2024/./a.thor"));
    EXPECT_EQ(first_windows_name_problem("a.thor:stream")->problem, InvalidCharacter);
}

TEST(HttpStatusTest, ReasonPhrases) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(206), "206 Partial Content");
    EXPECT_EQ(status_text(416), "416 Range Not Satisfiable");
    // An unknown code still gives its number, followed by a placeholder phrase.
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(200), "200 OK");
}

}  // namespace
}  // namespace zelk::text
