#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk::text {

// The code point that windows-1252 (WHATWG index) gives a byte; the five unassigned
// bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the C1 controls of the same value.
char32_t windows1252_code_point(unsigned char byte);

// The byte for a code point, or nullopt when windows-1252 has none.
std::optional<unsigned char> windows1252_byte(char32_t code_point);

// Bytes to UTF-8 text, one character per byte; never fails.
std::string decode_windows1252(std::string_view bytes);

}  // namespace zelk::text

namespace zelk {

// GRF entry names are windows-1252 bytes; this turns them into text (UTF-8).
inline std::string decode_entry_name(std::string_view bytes) { return text::decode_windows1252(bytes); }

}  // namespace zelk
