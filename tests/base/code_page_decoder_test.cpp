#include "base/text/code_page_decoder.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using zelk::text::decode_with_code_page;

struct Case {
    unsigned code_page;
    std::string bytes;
    std::optional<std::string> text;  // nullopt: malformed
};

TEST(CodePageDecoder, DecodesTheFourCodePagesAsTheEncodingStandardDoes) {
    const std::vector<Case> cases = {
        // EUC-KR (with the Windows 949 extension).
        {949, "\xC7\xD1\xB1\xB9", "한국"},
        {949, "data\xC7\xD1", "data한"},
        {949, "\x81\x41", "갂"},  // 949's extension area
        {949, "\xC7", std::nullopt},  // lead byte at the end
        {949, "\xC7\x20", std::nullopt},  // lead byte before ASCII
        {949, "\x80", std::nullopt},
        {949, "\xFF", std::nullopt},
        {949, "\xA2\xE8", std::nullopt},  // empty index pointer
        // Shift_JIS: 0x5C and 0x7E stay ASCII, 0x80 is U+0080, half-width katakana.
        {932, "\x5C\x7E", "\\~"},
        {932, "\x80", "\u0080"},
        {932, "\xB1", "ｱ"},
        {932, "\x93\xFA\x96\x7B", "日本"},
        {932, "\xF0\x40", "\uE000"},  // user-defined area
        {932, "\xA0", std::nullopt},
        {932, "\xFD", std::nullopt},
        {932, "\x81", std::nullopt},
        // GBK: 0x80 is the euro sign; the gb18030 four-byte codes are read.
        {936, "\x80", "€"},
        {936, "\xD6\xD0\xCE\xC4", "中文"},
        {936, "\x81\x30\x81\x30", "\u0080"},
        {936, "\x84\x31\xA4\x39", "\uFFFF"},
        {936, "\x90\x30\x81\x30", "\U00010000"},
        {936, "\xE3\x32\x9A\x35", "\U0010FFFF"},
        {936, "\x81\x35\xF4\x37", "\uE7C7"},  // the one pointer outside the ranges' rule
        {936, "\xA6\xD9", "\uFE10"},  // moved out of the Private Use Area by GB18030-2022
        {936, "\xFE\x59", "\u9FB4"},
        {936, "\x84\x31\xA5\x30", std::nullopt},  // first pointer past the BMP ranges
        {936, "\xE3\x32\x9A\x36", std::nullopt},  // past U+10FFFF
        {936, "\x81\x30\x81", std::nullopt},
        {936, "\x81\x30\x20\x30", std::nullopt},
        {936, "\xFF", std::nullopt},
        {936, "\x81\x7F", std::nullopt},
        // Big5 (with the HKSCS additions the Standard keeps).
        {950, "\xA4\xA4\xA4\xE5", "中文"},
        {950, "\x88\x62", "\u00CA\u0304"},
        {950, "\x88\xA5", "\u00EA\u030C"},
        {950, "\x87\x40", "\U000043F0"},
        {950, "\x88\x40", "\u31C0"},
        {950, "\x8F\xA8", "\U0002F9B2"},  // outside the Basic Multilingual Plane
        {950, "\xA1\x7F", std::nullopt},
        {950, "\x80", std::nullopt},
        // A byte order mark picks UTF-8 or UTF-16 in every one of the four.
        {949, "\xEF\xBB\xBF\xEA\xB0\x80", "가"},
        {932, "\xEF\xBB\xBF\xEF\xBB\xBF", "\uFEFF"},  // only the first mark is dropped
        {936, "\xEF\xBB\xBF\xC0\x80", std::nullopt},  // overlong UTF-8
        {950, "\xFF\xFE.\0.\0"s, ".."},
        {949, "\xFE\xFF\0/"s, "/"},
        {949, "\xFF\xFE\x3D\xD8\x00\xDE"s, "😀"},
        {949, "\xFF\xFE\x3D\xD8", std::nullopt},  // lone high surrogate
        {949, "\xFF\xFE\x00\xDE\x3D\xD8"s, std::nullopt},  // pair in the wrong order
        {949, "\xFF\xFE\x41", std::nullopt},  // odd length
        {949, "\xFF\xFE", ""},
        {949, "", ""},
        {936, "plain/ascii:name", "plain/ascii:name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code_page << " " << testing::PrintToString(c.bytes));
        EXPECT_EQ(decode_with_code_page(c.code_page, c.bytes), c.text);
    }
}

TEST(CodePageDecoder, OtherCodePagesNeverDecode) {
    for (unsigned code_page : {0u, 1252u, 1250u, 65001u, 437u, 51949u}) {
        SCOPED_TRACE(code_page);
        EXPECT_EQ(decode_with_code_page(code_page, "abc"), std::nullopt);
        EXPECT_EQ(decode_with_code_page(code_page, "\xFF\xFE.\0.\0"s), std::nullopt);
        EXPECT_EQ(decode_with_code_page(code_page, "\xC7\xD1\xB1\xB9"), std::nullopt);
    }
}

// Entry names are split at slashes and backslashes and refused for a colon before they are
// read again; no multi-byte code may bring one of those characters back.
TEST(CodePageDecoder, NoCodeDecodesToASeparatorOrColonWithoutThatByte) {
    auto separators = [](std::string_view text) { return text.find_first_of("/\\:") != std::string_view::npos; };
    for (unsigned code_page : {949u, 932u, 936u, 950u}) {
        std::size_t failures = 0;
        for (std::string prefix : {""s, "\xEF\xBB\xBF"s, "\xFF\xFE"s, "\xFE\xFF"s})
            for (unsigned pair = 0; pair < 65536; ++pair) {
                std::string bytes = prefix + static_cast<char>(pair >> 8) + static_cast<char>(pair & 0xFF);
                if (separators(bytes)) continue;
                auto text = decode_with_code_page(code_page, bytes);
                if (text && separators(*text) && failures++ < 5) ADD_FAILURE() << code_page << ": " << testing::PrintToString(bytes);
            }
        for (unsigned first = 0x81; first <= 0xFE; ++first)
            for (unsigned third = 0x81; third <= 0xFE; ++third) {
                std::string bytes{static_cast<char>(first), '0', static_cast<char>(third), '0'};
                auto text = decode_with_code_page(code_page, bytes);
                if (text && separators(*text) && failures++ < 5) ADD_FAILURE() << code_page << ": " << testing::PrintToString(bytes);
            }
        EXPECT_EQ(failures, 0u) << code_page;
    }
}

TEST(CodePageDecoder, FirstUseFromManyThreadsAtOnceGivesOneAnswer) {
    std::vector<std::optional<std::string>> answers(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < answers.size(); ++i)
            threads.emplace_back([&answers, i] { answers[i] = decode_with_code_page(950, "\xA4\xA4\x8F\xA8"); });
    }
    for (const auto& answer : answers) EXPECT_EQ(answer, std::optional<std::string>("中\U0002F9B2"));
}

}  // namespace
