/*
 * Checks how UTF-8 entry names turn into windows-1252 bytes, and how names with no such bytes are
 * refused. Each test walks a table of cases; the first also decodes two results to show what a
 * stored byte comes back as.
 */
#include <gtest/gtest.h>

#include "base/text/windows1252.h"
#include "formats/entry_name.h"

namespace zelk::formats {
namespace {

TEST(EncodeEntryName, MapsLatin1AndTheWindows1252Characters) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"data\\a.bmp", "data\\a.bmp"},
        {"\xc2\x80", "\x80"},          // U+0080 stays 0x80 ...
        {"\xe2\x82\xac", "\x80"},      // ... and so does the euro sign
        {"\xc2\x81", "\x81"},          // U+0081
        {"\xc3\xa9", "\xe9"},          // é
        {"\xc5\xb8", "\x9f"},          // Ÿ
        {"\xe2\x84\xa2", "\x99"},      // ™
        {std::string("\0", 1), std::string("\0", 1)},
    };
    for (const auto& item : cases) {
        auto encoded = encode_entry_name(item.text);
        ASSERT_TRUE(encoded) << item.text;
        EXPECT_EQ(*encoded, item.bytes) << item.text;
    }
    // Two texts share byte 0x80, and decoding picks the euro sign, so U+0080 does not survive a
    // round trip. Byte 0x81 has no printable character in windows-1252 and comes back as U+0081.
    EXPECT_EQ(decode_entry_name(*encode_entry_name("\xc2\x80")), "\xe2\x82\xac");
    EXPECT_EQ(decode_entry_name(*encode_entry_name("\xc2\x81")), "\xc2\x81");
}

TEST(EncodeEntryName, RefusesOtherCharactersNamingTheFirstOne) {
    auto text = [](std::string name, std::string shown) {
        return "Unsupported operation: Archive entry name '" + name + "' contains " + shown +
               ", which cannot be stored in a single-byte name table (windows-1252). Rebuild the patch with the path "
               "encoded the way the client expects.";
    };
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"a\xc4\x80", "'\xc4\x80'"},                            // U+0100
        {"\xed\x95\x9c\xea\xb8\x80.spr", "'\xed\x95\x9c'"},     // 한글: the first one
        {"x\xe2\x80\x8b", "'\\u{200b}'"},                       // zero width space
        {"x\xcc\x81", "'\\u{301}'"},                            // combining acute
        {"x\xee\x80\x80", "'\\u{e000}'"},                       // private use
    };
    for (const auto& item : cases) {
        auto encoded = encode_entry_name(item.name);
        ASSERT_FALSE(encoded) << item.name;
        EXPECT_EQ(encoded.error().kind(), FormatsError::Kind::Unsupported);
        EXPECT_EQ(encoded.error().to_string(), text(item.name, item.shown));
    }
}

}  // namespace
}  // namespace zelk::formats
