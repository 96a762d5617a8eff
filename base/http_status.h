#pragma once

#include <string>
#include <string_view>

namespace zelk {

// The standard reason phrase of an HTTP status, or an empty view when it has none.
std::string_view reason_phrase(unsigned status);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(unsigned status);

}  // namespace zelk
