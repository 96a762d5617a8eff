#pragma once

#include <string>
#include <vector>

namespace zelk {

// The description printed when start-up ends with an error: the message, then, when
// there are causes, a blank line, "Caused by:" and each cause indented by four blanks
// (numbered from 0, right-aligned in five characters, when there is more than one).
// Control characters are written as log::escape_control writes them, except the line
// feeds that break a cause into indented lines.
std::string format_error_description(const std::string& message, const std::vector<std::string>& causes);

// "Error: " + description + "\n", as written to standard error.
std::string format_error_report(const std::string& message, const std::vector<std::string>& causes);

}  // namespace zelk
