/*
 * Checks the functions that read a response without any network: looking up header values, parsing
 * lengths and ranges, and turning body bytes into UTF-8 text. Heads are built from literal header
 * lines, so odd spacing, repeated fields and malformed numbers reach the parsers exactly as
 * written. The parsers are strict and refuse what they cannot read in full, while the text decoder
 * accepts any input and puts U+FFFD where bytes make no sense.
 */
#include "core/http/http_response.h"

#include <gtest/gtest.h>

#include "core/http/body_text.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

HttpResponseHead head_with(std::vector<std::string> lines) { return HttpResponseHead{200, "HTTP/1.1 200 OK", lines}; }

TEST(HttpResponseHead, ValuesKeepTrailingBlanksAndIgnoreNameCase) {
    // Blanks and tabs before a value are removed but those after it are kept, and repeated fields
    // come back in the order of the lines. A line without a colon is skipped, not treated as a
    // name with an empty value.
    auto head = head_with({"ETag: \"a b\" ", "etag:\t\"second\"", "X-Other: 1", "Broken line"});
    EXPECT_EQ(head.values("ETAG"), (std::vector<std::string_view>{"\"a b\" ", "\"second\""}));
    EXPECT_EQ(head.first_value("x-other"), "1");
    EXPECT_FALSE(head.first_value("Broken").has_value());
}

TEST(HttpResponseHead, ContentLengthIsAPlainDecimal) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<std::uint64_t> length;
        bool valid;
    };
    // A missing header is valid and gives no length, while an unreadable one is an error; callers
    // must keep the two apart. Repeated lengths pass if they agree, on separate lines or in one
    // comma list. The largest accepted value is the 64-bit maximum, and one more is an error
    // instead of wrapping to 0. Signs and hexadecimal are refused.
    const Case cases[] = {
        {{}, std::nullopt, true},
        {{"Content-Length: 5000"}, 5000, true},
        {{"Content-Length: 0"}, 0, true},
        {{"Content-Length: 7", "content-length: 7"}, 7, true},
        {{"Content-Length: 7, 7"}, 7, true},
        {{"Content-Length: 18446744073709551615"}, 18446744073709551615ull, true},
        {{"Content-Length: 18446744073709551616"}, std::nullopt, false},
        {{"Content-Length: 7", "Content-Length: 8"}, std::nullopt, false},
        {{"Content-Length: +7"}, std::nullopt, false},
        {{"Content-Length: -7"}, std::nullopt, false},
        {{"Content-Length: 0x10"}, std::nullopt, false},
        {{"Content-Length: "}, std::nullopt, false},
        {{"Content-Length: 1 2"}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto length = content_length(head_with(c.lines));
        SCOPED_TRACE(c.lines.empty() ? "none" : c.lines.back());
        // Stops here when the validity is wrong, because reading the value or the error below is
        // allowed only on the matching side.
        ASSERT_EQ(length.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(*length, c.length);
        } else {
            EXPECT_TRUE(length.error().starts_with("Invalid Content-Length header: "));
        }
    }
}

TEST(HttpResponseHead, AcceptRangesMustBeExactlyBytes) {
    // Letter case does not matter, but nothing is trimmed: a blank or tab at the end makes the
    // value a different word. U+00FF in place of the "y" does not match either.
    const std::pair<std::string, bool> cases[] = {
        {"Accept-Ranges: bytes", true},   {"Accept-Ranges: Bytes", true},  {"accept-ranges: BYTES", true},
        {"Accept-Ranges: bytes ", false}, {"Accept-Ranges: none", false},  {"Accept-Ranges: bytes\t", false},
        {"Accept-Ranges: b\xC3\xBFtes", false}, {"Accept-Ranges: ", false}, {"X: bytes", false},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(accepts_byte_ranges(head_with({line})), expected) << line;
    }
}

TEST(HttpResponseHead, ContentRangeParsing) {
    // Both ends are inclusive, so 0-99 covers 100 bytes and 5-5 covers one. A total of "*" means
    // that the server does not know the size, and it is kept as an absent value.
    EXPECT_EQ(parse_content_range("bytes 0-99/100"), (ContentRange{0, 99, 100}));
    EXPECT_EQ(parse_content_range("bytes 5-5/*"), (ContentRange{5, 5, std::nullopt}));
    EXPECT_EQ(parse_content_range(" bytes 2097152-2097152/2097153 "), (ContentRange{2097152, 2097152, 2097153}));
    // Refused are a first byte after the last, and a last byte outside the file: with a total of
    // 10 the highest is 9. The other cases lack a range or a total, use another unit, or contain
    // something that is not a digit.
    for (std::string_view bad : {"bytes 9-3/10", "bytes 0-10/10", "bytes */10", "items 0-1/2", "bytes 0-1", "bytes -1-2/3",
                                 "bytes 0-99/1x0", ""}) {
        EXPECT_FALSE(parse_content_range(bad).has_value()) << bad;
    }
}

TEST(HttpResponseHead, CharsetAndBodyText) {
    // The name comes back in lower case and without quotes, and as an empty string when none is
    // given.
    EXPECT_EQ(response_charset(head_with({"Content-Type: text/plain; charset=ISO-8859-1"})), "iso-8859-1");
    EXPECT_EQ(response_charset(head_with({"Content-Type: text/plain;charset=\"utf-8\""})), "utf-8");
    EXPECT_EQ(response_charset(head_with({"Content-Type: text/plain"})), "");
    EXPECT_EQ(response_charset(head_with({})), "");

    auto latin = test::bytes_of("caf\xE9");
    EXPECT_EQ(decode_body_text(latin, "iso-8859-1"), "caf\xC3\xA9");
    // Without a charset the bytes are read as UTF-8, where E9 at the end is an unfinished sequence
    // and becomes U+FFFD.
    EXPECT_EQ(decode_body_text(latin, ""), "caf\xEF\xBF\xBD");
    // A UTF-8 byte order mark overrules the declared charset and is not part of the text.
    EXPECT_EQ(decode_body_text(test::bytes_of("\xEF\xBB\xBFok"), "iso-8859-1"), "ok");
    EXPECT_EQ(decode_body_text(test::bytes_of("caf\xC3\xA9"), "x-unknown"), "caf\xC3\xA9");
}

TEST(HttpResponseHead, BodyTextInEveryCharsetWeHaveADecoderFor) {
    struct Case {
        std::string_view charset;
        std::string_view body;
        std::string_view text;
    };
    using namespace std::string_view_literals;
    // Bodies with zero bytes need the sv suffix, because a plain literal would end at the first
    // zero. Some literals are split so that a following "A" is not taken as part of the hex
    // escape. Plain "utf-16" and "ucs-2" are read as little-endian. In the surrogate pair, D83D
    // and DE00 give 10000 + 3D * 400 + 200 = 1F600, all in hexadecimal.
    const Case cases[] = {
        {"utf-16", "o\0k\0"sv, "ok"},
        {"ucs-2", "o\0k\0"sv, "ok"},
        {"utf-16be", "\0o\0k"sv, "ok"},
        {"", "\xFF\xFEo\0k\0"sv, "ok"},           // the byte order mark wins
        {"iso-8859-1", "\xFE\xFF\0o"sv, "o"},
        {"utf-16le", "o\0k"sv, "o\xEF\xBF\xBD"},  // a byte left over
        {"utf-16le", "\x00\xD8" "A\0"sv, "\xEF\xBF\xBD" "A"},  // a lead surrogate alone; "A" is read again
        {"utf-16le", "\x00\xDC" "A\0"sv, "\xEF\xBF\xBD" "A"},  // a trail surrogate alone
        {"utf-16le", "\x3D\xD8\x00\xDE"sv, "\xF0\x9F\x98\x80"},
        {"euc-kr", "\xB0\xA1", "\xEA\xB0\x80"},
        {"windows-949", "\xB0" "0", "\xEF\xBF\xBD" "0"},  // an ASCII trail byte is read again
        {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
        {"sjis", "\x82", "\xEF\xBF\xBD"},
        {"gbk", "\xC4\xE3", "\xE4\xBD\xA0"},
        {"gb2312", "\x80", "\xE2\x82\xAC"},
        {"gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
        {"gb18030", "\x81\x30" "A", "\xEF\xBF\xBD" "0A"},  // a broken four-byte code: read again from "0"
        {"big5", "\xA4\x40", "\xE4\xB8\x80"},
        {"big5-hkscs", "\xFF" "a", "\xEF\xBF\xBD" "a"},
        {"utf8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"koi8-r", "caf\xC3\xA9", "caf\xC3\xA9"},  // no decoder of ours: UTF-8
    };
    for (const Case& item : cases) {
        auto bytes = test::bytes_of(item.body);
        // The decoder reports no errors, so an unknown charset or a broken code has to be visible
        // in the text itself.
        EXPECT_EQ(decode_body_text(bytes, item.charset), item.text) << item.charset << " " << item.body;
    }
}

}  // namespace
}  // namespace zelk::core
