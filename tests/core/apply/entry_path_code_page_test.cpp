// sanitize_entry_path with the system code page injected: names re-read by the real
// decoders, and the checks that follow a re-read.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include "core/apply/entry_path.h"
#include "platform/code_page.h"
#include "platform/name_rules.h"

namespace zelk::core {
namespace {

using namespace std::string_literals;

const std::filesystem::path base = "/game";

class InjectedCodePage {
public:
    explicit InjectedCodePage(unsigned code_page) { platform::set_code_page_for_testing(code_page); }
    ~InjectedCodePage() { platform::set_code_page_for_testing(std::nullopt); }
    InjectedCodePage(const InjectedCodePage&) = delete;
    InjectedCodePage& operator=(const InjectedCodePage&) = delete;
};

std::string escapes(std::string_view name) {
    return "Patch failed: Patch entry '" + std::string(name) + "' tries to escape the game directory";
}

std::string unusable(std::string_view name) {
    return "Patch failed: Patch entry '" + std::string(name) + "' has no usable file name";
}

struct Case {
    unsigned code_page;
    std::string name;    // UTF-8, as the patch gives it
    std::string result;  // the path, or the error's text
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code_page << " " << testing::PrintToString(c.name));
        InjectedCodePage code_page(c.code_page);
        auto path = sanitize_entry_path(base, c.name);
        EXPECT_EQ(path ? test::generic_utf8(*path) : path.error().to_string(), c.result);
        if (!path) {
            EXPECT_EQ(path.error().kind(), CoreError::Kind::PatchFailed);
        }
    }
}

// Names whose windows-1252 characters are the bytes of a word in the system's code page:
// "ÇÑ±¹" is C7 D1 B1 B9, "한국" in EUC-KR.
TEST(EntryPathCodePage, ComponentsAreReadAgainInTheSystemCodePage) {
    check({
        {949, "data\\ÇÑ±¹\\ÆÄÀÏ.txt", "/game/data/한국/파일.txt"},
        {932, "data/“ú–{.bmp", "/game/data/日本.bmp"},
        {936, "data/ÖÐÎÄ", "/game/data/中文"},
        {950, "data/¤¤¤å", "/game/data/中文"},
        {936, "\u0081" "0\u0081" "0", "/game/\u0080"},  // a GBK four-byte code
        {949, "ï»¿abc", "/game/abc"},  // UTF-8 byte order mark
        {932, "ÿþA\u0001", "/game/\u0141"},  // FF FE 41 01: UTF-16LE
        {950, "þÿ\0A"s, "/game/A"},  // FE FF 00 41: UTF-16BE
    });
}

TEST(EntryPathCodePage, ComponentsThatCannotBeReadAgainAreKept) {
    check({
        {949, "data/한국.txt", "/game/data/한국.txt"},  // not windows-1252: nothing to re-read
        {949, "data/Ā.txt", "/game/data/Ā.txt"},
        {949, "data/ÿ.txt", "/game/data/ÿ.txt"},  // FF is no EUC-KR byte
        {949, "data/Ç", "/game/data/Ç"},  // a lead byte with nothing after it
        {932, "data/\u00a0", "/game/data/\u00a0"},  // A0 is no Shift_JIS byte
        {936, "\u0081" "0\u0081", "/game/\u0081" "0\u0081"},  // a cut four-byte code
        {950, "ÿþA", "/game/ÿþA"},  // UTF-16 of odd length
        {949, "ï»¿\u00c0\u0080", "/game/ï»¿\u00c0\u0080"},  // overlong UTF-8 after the mark
    });
}

TEST(EntryPathCodePage, ReReadsThatEscapeOrNameNothingAreRefused) {
    const std::string dot_dot_utf16le = "ÿþ.\0.\0"s;
    const std::string dot_dot_utf16be = "data/þÿ\0.\0."s;
    const std::string dot_dot_nul = "ÿþ.\0.\0\0\0"s;  // "..\0", which the system would read as ".."
    check({
        {949, dot_dot_utf16le, escapes(dot_dot_utf16le)},
        {950, dot_dot_utf16be, escapes(dot_dot_utf16be)},
        {936, "data/ï»¿..", escapes("data/ï»¿..")},
        {932, dot_dot_nul, escapes(dot_dot_nul)},
        {949, "ÿþ", unusable("ÿþ")},  // the mark alone leaves nothing
        {949, "ÿþ.\0"s, unusable("ÿþ.\0"s)},  // "." once read again
        {949, "ï»¿/ï»¿.", unusable("ï»¿/ï»¿.")},
        {949, "a/ï»¿./b", "/game/a/b"},
    });
}

TEST(EntryPathCodePage, OtherCodePagesNeverReadNamesAgain) {
    for (unsigned code_page : {1252u, 1250u, 65001u, 437u}) {
        check({
            {code_page, "data\\ÇÑ±¹.txt", "/game/data/ÇÑ±¹.txt"},
            {code_page, "ï»¿abc", "/game/ï»¿abc"},
            // Windows takes no control character in a file name; Linux keeps it.
            {code_page, "ÿþA\u0001",
             platform::system_name_rules() == text::NameRules::Windows
                 ? "Patch failed: Patch entry 'ÿþA\u0001': 'ÿþA\u0001' holds a character Windows refuses in file names"
                   " (< > : \" | ? * or a control character)"
                 : "/game/ÿþA\u0001"},
        });
    }
}

TEST(EntryPathCodePage, ANulInANameIsRefused) {
    const std::string dot_dot_nul = "..\0x/a.txt"s;
    const std::string dot_dot_utf16le = "ÿþ.\0.\0"s;  // not read again here, so it keeps its NULs
    check({
        {1252, dot_dot_nul, escapes(dot_dot_nul)},
        {949, dot_dot_nul, escapes(dot_dot_nul)},
        {1252, dot_dot_utf16le, escapes(dot_dot_utf16le)},
        {949, "data/ÿ\0"s, escapes("data/ÿ\0"s)},  // FF 00: malformed, kept, NUL and all
    });
}

}  // namespace
}  // namespace zelk::core
