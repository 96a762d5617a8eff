#pragma once

#include <string>
#include <string_view>

#include "formats/formats_error.h"

namespace zelk::formats {

// The windows-1252 bytes under which a name (UTF-8 text) is stored in a GRF file table:
// U+0000-U+00FF give the byte of the same value, the 27 characters windows-1252 places at
// 0x80-0x9F give that byte. Any other character fails the whole name with Unsupported.
FormatsResult<std::string> encode_entry_name(std::string_view text);

// A character as the error texts quote it: 'x', or '\u{...}' when it cannot be printed.
std::string quoted_character(char32_t code_point);

}  // namespace zelk::formats
