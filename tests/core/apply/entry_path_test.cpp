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

TEST(SanitizeEntryPath, NamesWindowsChangesOrRefusesAreRefusedUnderItsRules) {
    auto windows_text = [](std::string_view name, std::string_view component, std::string_view problem) {
        return "Patch failed: Patch entry '" + std::string(name) + "': '" + std::string(component) + "' " +
               std::string(problem);
    };
    const std::string device = "is a reserved device name on Windows";
    const std::string character =
        "holds a character Windows refuses in file names (< > : \" | ? * or a control character)";
    const std::string trailing = "ends in a dot or a space, which Windows drops, so it would name another file";
    const std::string dots = "is made only of dots and spaces, which Windows cannot name";
    struct Case {
        std::string name;
        std::string windows;  // the error under Windows rules; exact rules keep every one of these names
    };
    const Case cases[] = {
        {"NUL", windows_text("NUL", "NUL", device)},
        {"data\\aux.txt", windows_text("data\\aux.txt", "aux.txt", device)},
        {"COM1", windows_text("COM1", "COM1", device)},
        {"con\\a.txt", windows_text("con\\a.txt", "con", device)},
        {"LPT1.grf", windows_text("LPT1.grf", "LPT1.grf", device)},
        {"PRN .txt", windows_text("PRN .txt", "PRN .txt", device)},
        {"x.", windows_text("x.", "x.", trailing)},
        {"sub/y ", windows_text("sub/y ", "y ", trailing)},
        {"a?b", windows_text("a?b", "a?b", character)},
        {"a*b", windows_text("a*b", "a*b", character)},
        {"a\"b", windows_text("a\"b", "a\"b", character)},
        {"a|b", windows_text("a|b", "a|b", character)},
        {"a<b>", windows_text("a<b>", "a<b>", character)},
        {"bell\a", windows_text("bell\a", "bell\a", character)},
        {"...", windows_text("...", "...", dots)},
        {"d/. .", windows_text("d/. .", ". .", dots)},
    };
    for (const auto& item : cases) {
        auto windows = sanitize_entry_path(kBase, item.name, CodePage::Windows1252, default_multibyte_decoder(),
                                           text::NameRules::Windows);
        EXPECT_EQ(windows ? test::generic_utf8(*windows) : windows.error().to_string(), item.windows) << item.name;
        auto exact = sanitize_entry_path(kBase, item.name, CodePage::Windows1252, default_multibyte_decoder(),
                                         text::NameRules::Exact);
        EXPECT_TRUE(exact) << item.name;
    }
    // Names Windows takes as they are pass under its rules too.
    for (std::string_view name : {"data\\auxiliary.txt", "com10", ".x", "data.grf"})
        EXPECT_TRUE(sanitize_entry_path(kBase, name, CodePage::Windows1252, default_multibyte_decoder(),
                                        text::NameRules::Windows))
            << name;
}

TEST(SanitizeEntryPath, ThePatchersOwnFilesAreRefused) {
    auto own_text = [](std::string_view name) {
        return "Patch failed: Patch entry '" + std::string(name) +
               "' names a file the patcher keeps in the game folder; refusing it";
    };
    struct Case {
        std::string name;
        bool exact;    // refused under exact rules
        bool windows;  // refused under Windows rules
    };
    const Case cases[] = {
        {".zelk-patcher.lock", true, true},
        {"/./.zelk-patcher.lock", true, true},
        {".patch_cache", true, true},
        {".patch_cache\\applied_patches.txt", true, true},
        {".patch_cache/downloads/p.thor", true, true},
        {"data.grf.tmp-x3Ab9Q", true, true},
        {"data\\sprite.grf.tmp-000000", true, true},
        {".ZELK-PATCHER.LOCK", false, true},
        {".Patch_Cache\\applied_patches.txt", false, true},
        {"DATA.GRF.TMP-X3AB9Q", false, true},
        {"sub\\.zelk-patcher.lock", false, false},
        {"sub\\.patch_cache", false, false},
        {"data.grf.tmp-x3Ab9", false, false},
        {"data.grf.tmp-x3Ab9Q7", false, false},
        {".tmp-x3Ab9Q", false, false},
        {"data.grf.tmp-x3A_9Q", false, false},
    };
    for (const auto& item : cases) {
        for (auto [rules, refused] : {std::pair{text::NameRules::Exact, item.exact},
                                      std::pair{text::NameRules::Windows, item.windows}}) {
            auto result =
                sanitize_entry_path(kBase, item.name, CodePage::Windows1252, default_multibyte_decoder(), rules);
            if (refused)
                EXPECT_EQ(result ? test::generic_utf8(*result) : result.error().to_string(), own_text(item.name))
                    << item.name;
            else
                EXPECT_TRUE(result) << item.name << ": " << result.error().to_string();
        }
    }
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
    // The override outlives the test, so it is cleared for the tests that run after it in this
    // process.
    platform::set_code_page_for_testing(std::nullopt);
}

}  // namespace
}  // namespace zelk::core
