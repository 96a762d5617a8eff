#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk::text {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing each maximal invalid subpart with U+FFFD (the Unicode
// "best practice" that WHATWG's decoder follows).
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

// Decodes the code point at position; advances position past it. Returns nullopt on
// ill-formed input (position then advances past the maximal invalid subpart).
std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& position);

}  // namespace zelk::text
