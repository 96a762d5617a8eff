#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk::text {

// The Unicode White_Space property (not isspace: it includes U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000).
bool is_unicode_white_space(char32_t code_point);

// Removes White_Space from both ends of UTF-8 text. Invalid bytes are never trimmed.
std::string_view trim_white_space(std::string_view text);

// Splits UTF-8 text on runs of White_Space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace zelk::text
