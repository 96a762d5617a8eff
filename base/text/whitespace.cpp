/*
 * Decodes UTF-8 one code point at a time to trim or split text on Unicode white space. Both
 * operations ask space_at how many bytes of space begin at a position and, when it answers 0, step
 * over one code point with next_code_point. The results are views into the caller's text, which
 * must outlive them.
 */
#include "base/text/whitespace.h"

#include "base/text/utf8.h"

namespace zelk::text {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Length of the White_Space code point at position, or 0.
std::size_t space_at(std::string_view text, std::size_t position) {
    // next_code_point moves the offset it is given, so it gets a copy; the difference is the
    // length in bytes, 3 for U+3000.
    std::size_t next = position;
    auto cp = next_code_point(text, next);
    return cp && is_unicode_white_space(*cp) ? next - position : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t n = space_at(text, start);
        if (n == 0) break;
        start += n;
    }
    // Walk forward remembering where the last non-space code point ended.
    std::size_t end = start;
    std::size_t position = start;
    while (position < text.size()) {
        std::size_t n = space_at(text, position);
        if (n) {
            position += n;
        } else {
            // Only the advance matters here: the loop relies on it for invalid bytes too.
            next_code_point(text, position);
            end = position;
        }
    }
    // For " a b " start is 1 and end is 4, giving "a b"; text of spaces alone leaves end equal to
    // start, an empty view.
    return text.substr(start, end - start);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t position = 0;
    // npos means that no piece is open, which is how a run of spaces adds nothing.
    std::size_t piece_start = std::string_view::npos;
    while (position < text.size()) {
        std::size_t n = space_at(text, position);
        if (n) {
            if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start, position - piece_start));
            piece_start = std::string_view::npos;
            position += n;
        } else {
            if (piece_start == std::string_view::npos) piece_start = position;
            next_code_point(text, position);
        }
    }
    // Text that does not end in a space leaves its last piece open.
    if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
    return pieces;
}

}  // namespace zelk::text
