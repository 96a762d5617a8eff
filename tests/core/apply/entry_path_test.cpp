#include <gtest/gtest.h>

#include "core/apply/entry_path.h"
#include "platform/code_page.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

const std::filesystem::path kBase = "/game";

std::string escape_text(std::string_view name) {
    return "Patch failed: Patch entry '" + std::string(name) + "' tries to escape the game directory";
}

std::string unusable_text(std::string_view name) {
    return "Patch failed: Patch entry '" + std::string(name) + "' has no usable file name";
}

TEST(SanitizeEntryPath, Table) {
    struct Case {
        std::string name;
        std::string result;  // a path, or the error's display text
    };
    const Case cases[] = {
        {"data\\texture\\a.bmp", "/game/data/texture/a.bmp"},
        {"data/texture/a.bmp", "/game/data/texture/a.bmp"},
        {"/data//./a.bmp", "/game/data/a.bmp"},
        {"...", "/game/..."},
        {".x", "/game/.x"},
        {"data\\..\\a.bmp", escape_text("data\\..\\a.bmp")},
        {"../a.bmp", escape_text("../a.bmp")},
        {"C:/a.bmp", escape_text("C:/a.bmp")},
        {"a:b", escape_text("a:b")},
        {"", unusable_text("")},
        {"///", unusable_text("///")},
        {"./.", unusable_text("./.")},
    };
    for (const auto& item : cases) {
        auto sanitized = sanitize_entry_path(kBase, item.name, CodePage::Windows1252, default_multibyte_decoder());
        std::string got = sanitized ? test::generic_utf8(*sanitized) : sanitized.error().to_string();
        EXPECT_EQ(got, item.result) << item.name;
        if (!sanitized) {
            EXPECT_EQ(sanitized.error().kind(), CoreError::Kind::PatchFailed);
        }
    }
}

TEST(SanitizeEntryPath, RereadsComponentsInAMultibyteCodePage) {
    // A stand-in decoder: bytes "\xc7\xd1" read as "X", "\xff" is malformed, "\xa1" reads as a slash,
    // "\xa2" with a colon, "\xa3" with a backslash (the real decoders never do; byte order marks
    // and the real decoders are tested in entry_path_code_page_test.cpp).
    int calls = 0;
    MultibyteDecoder decoder = [&](unsigned code_page, std::string_view bytes) -> std::optional<std::string> {
        ++calls;
        EXPECT_EQ(code_page, 949u);
        if (bytes == "\xc7\xd1") return std::string("X");
        if (bytes == "\xa1") return std::string("a/b");
        if (bytes == "\xa2") return std::string("c:");
        if (bytes == "\xa3") return std::string("a\\b");
        return std::nullopt;
    };
    auto sanitize = [&](std::string_view name) { return sanitize_entry_path(kBase, name, CodePage::EucKr, decoder); };
    EXPECT_EQ(test::generic_utf8(*sanitize("data\\\xc3\x87\xc3\x91")), "/game/data/X");
    EXPECT_EQ(test::generic_utf8(*sanitize("\xc3\xbf")), "/game/\xc3\xbf");          // malformed there: kept
    EXPECT_EQ(test::generic_utf8(*sanitize("\xc4\x80.txt")), "/game/\xc4\x80.txt");  // not windows-1252: kept
    EXPECT_EQ(sanitize("\xc2\xa1").error().to_string(), escape_text("\xc2\xa1"));
    EXPECT_EQ(sanitize("\xc2\xa2").error().to_string(), escape_text("\xc2\xa2"));
    EXPECT_EQ(sanitize("\xc2\xa3").error().to_string(), escape_text("\xc2\xa3"));
    EXPECT_GT(calls, 0);

    calls = 0;
    EXPECT_EQ(test::generic_utf8(*sanitize_entry_path(kBase, "\xc3\x87\xc3\x91", CodePage::Windows1252, decoder)),
              "/game/\xc3\x87\xc3\x91");
    EXPECT_EQ(calls, 0);
}

TEST(SanitizeEntryPath, CodePageMapping) {
    const std::pair<unsigned, CodePage> table[] = {{949, CodePage::EucKr},     {932, CodePage::ShiftJis},
                                                   {936, CodePage::Gbk},       {950, CodePage::Big5},
                                                   {1252, CodePage::Windows1252}, {1250, CodePage::Windows1252},
                                                   {65001, CodePage::Windows1252}};
    for (auto [number, code_page] : table) {
        platform::set_code_page_for_testing(number);
        EXPECT_EQ(system_code_page(), code_page) << number;
    }
    platform::set_code_page_for_testing(std::nullopt);
}

}  // namespace
}  // namespace zelk::core
