/*
 * Checks the parsing of patch list text into PatchEntry values and the rule for acceptable patch
 * names. Lines pass through parse_patch_list as up to three whitespace-separated fields: name,
 * checksum and size. Malformed sizes and surplus fields do not cost the entry, and
 * is_usable_patch_name is tested separately on bare names.
 */
#include "core/patcher/patch_list.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

PatchEntry entry(std::string name, std::optional<std::string> checksum = std::nullopt,
                 std::optional<std::uint64_t> size = std::nullopt) {
    return PatchEntry{std::move(name), std::move(checksum), size};
}

TEST(PatchListTest, LineEndsBlanksAndUnicodeSpacesGiveThePlainEntries) {
    const std::vector<PatchEntry> plain = {entry("a.thor", "abc", 12), entry("b.zelk")};
    const std::string_view forms[] = {
        "a.thor abc 12\nb.zelk\n",
        "a.thor abc 12\r\nb.zelk\r\n",
        "   a.thor\tabc \t 12  \n\tb.zelk",
        "a.thor\u00A0abc\u3000\u200512\u2028\nb.zelk\u0085",
        "\n\n  \r\na.thor abc +12\n\u00A0\nb.zelk\n\n",
    };
    for (std::string_view text : forms) EXPECT_EQ(parse_patch_list(text), plain) << text;
}

TEST(PatchListTest, CommentsFieldsAndOrder) {
    // Leading whitespace goes before the "#" is looked for, so an indented comment is still a
    // comment.
    EXPECT_EQ(parse_patch_list("  \t# a comment with fields\n#x y z\n"), std::vector<PatchEntry>{});
    EXPECT_EQ(parse_patch_list(""), std::vector<PatchEntry>{});
    EXPECT_EQ(parse_patch_list("\r\n \n"), std::vector<PatchEntry>{});

    // A "#" in a later field is data, not a comment.
    EXPECT_EQ(parse_patch_list("p.thor # note"), std::vector<PatchEntry>{entry("p.thor", "#")});
    EXPECT_EQ(parse_patch_list("p.thor sum 5 extra more"), std::vector<PatchEntry>{entry("p.thor", "sum", 5)});
    EXPECT_EQ(parse_patch_list("b.thor\na.thor\nb.thor"),
              (std::vector<PatchEntry>{entry("b.thor"), entry("a.thor"), entry("b.thor")}));
    // A checksum is kept as written, whatever its form.
    EXPECT_EQ(parse_patch_list("p.thor ABCdef"), std::vector<PatchEntry>{entry("p.thor", "ABCdef")});
}

TEST(PatchListTest, SizesParseUpToTheLargest64BitValue) {
    struct Case {
        std::string_view field;
        std::optional<std::uint64_t> size;
    };
    // The limit is 2^64 - 1, which is 18446744073709551615; one more gives no size instead of
    // wrapping to 0. A single leading "+" is allowed, leading zeros stay decimal, and any minus
    // sign is refused, even in "-0".
    const Case cases[] = {
        {"0", 0},
        {"+7", 7},
        {"0018", 18},
        {"18446744073709551615", 18446744073709551615ULL},
        {"+18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"12a", std::nullopt},
        {"++1", std::nullopt},
        {"1.5", std::nullopt},
        {"\xEF\xBC\x91", std::nullopt},  // a full-width digit
    };
    for (const Case& c : cases) {
        const auto entries = parse_patch_list(std::string("p.thor sum ") + std::string(c.field));
        // A size that cannot be read leaves the entry in place with its name and checksum.
        ASSERT_EQ(entries.size(), 1u) << c.field;
        EXPECT_EQ(entries[0].size, c.size) << c.field;
        EXPECT_EQ(entries[0].checksum, "sum");
    }
}

TEST(PatchListTest, UsableNamesStayInsideTheirFolder) {
    // ".." is refused only as a whole path piece, split at either slash, so "..a.zgp" and "..."
    // pass. A colon is refused after a single leading letter, as in "x:y.thor", but not in
    // "1:a.thor" or "a/b:c".
    const std::string_view usable[] = {"a.thor", "sub/a.thor", "sub\\a.thor", "..a.zgp", "a..b", "...", "1:a.thor", "a/b:c"};
    const std::string_view unusable[] = {"/a.thor",     "\\a.thor", "C:a.thor", "c:\\x.thor", "x:y.thor", "../a.thor",
                                         "sub/../a",     "sub\\..\\a", "..",      "a/..",      ""};
    for (std::string_view name : usable) EXPECT_TRUE(is_usable_patch_name(name)) << name;
    for (std::string_view name : unusable) EXPECT_FALSE(is_usable_patch_name(name)) << name;
}

}  // namespace
}  // namespace zelk::core
