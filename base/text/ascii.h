#pragma once

#include <string>
#include <string_view>

namespace zelk::text {

char ascii_lower(char c);
std::string ascii_lowercase(std::string_view text);
// Compares ignoring the case of ASCII letters only; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_iends_with(std::string_view text, std::string_view suffix);

}  // namespace zelk::text
