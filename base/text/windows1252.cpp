/*
 * Converts between windows-1252 bytes and code points; only 0x80-0x9F needs the table, since every
 * other byte equals its code point.
 */
#include "base/text/windows1252.h"

#include "base/text/utf8.h"

namespace zelk::text {

namespace {

// 0x80-0x9F; the unassigned bytes keep their own value.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char32_t windows1252_code_point(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
    return byte;
}

std::optional<unsigned char> windows1252_byte(char32_t code_point) {
    if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) return static_cast<unsigned char>(code_point);
    // U+20AC sits at index 0 and gives 0x80; U+0100 is nowhere in the table and gives nullopt.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == code_point) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

std::string decode_windows1252(std::string_view bytes) {
    std::string out;
    // Enough for pure ASCII only: a byte from 0x80 up becomes two or three bytes of UTF-8.
    out.reserve(bytes.size());
    for (char c : bytes) append_utf8(out, windows1252_code_point(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace zelk::text
