/*
 * Encodes and decodes UTF-8 one code point at a time. Validation and lossy decoding both walk
 * their input through the same strict decoder, which moves the position forward even on an error,
 * so their loops end.
 */
#include "base/text/utf8.h"

namespace zelk::text {

// The lead byte takes the top bits and each following byte six more: U+20AC becomes E2 82 AC.
// Surrogates and values past U+10FFFF are not checked for, so callers must not pass them.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The position must lie inside the bytes, since the lead byte is read without a check.
std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& position) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(position);
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    std::size_t needed;
    char32_t cp;
    // Bounds for the next byte. Only the second byte has narrower ones: after E0 and F0 they
    // exclude overlong forms, after ED surrogates, and after F4 values past U+10FFFF.
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each is
        // consumed alone as one error.
        ++position;
        return std::nullopt;
    }
    std::size_t i = position + 1;
    for (std::size_t k = 0; k < needed; ++k, ++i) {
        if (i >= bytes.size()) {
            position = i;
            return std::nullopt;
        }
        unsigned char c = byte(i);
        if (c < lower || c > upper) {
            position = i;  // the offending byte starts the next sequence
            return std::nullopt;
        }
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (c & 0x3F);
    }
    position = i;
    return cp;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t position = 0;
    while (position < bytes.size())
        if (!next_code_point(bytes, position)) return false;
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        std::size_t start = position;
        auto cp = next_code_point(bytes, position);
        // Valid sequences are copied as they stand. E2 82 41 gives one U+FFFD for the first two
        // bytes, then the letter A.
        if (cp)
            out.append(bytes.substr(start, position - start));
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

}  // namespace zelk::text
