#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelk::core {

// A body's bytes as UTF-8 text by a charset name (as `response_charset` gives it): UTF-8 by
// default and for names it does not know, windows-1252 for the names that browsers read as
// windows-1252 (latin1, iso-8859-1, us-ascii ...). A leading UTF-8 byte-order mark is
// dropped and wins over the declared charset; invalid sequences become U+FFFD.
std::string decode_body_text(std::span<const std::uint8_t> body, std::string_view charset);

}  // namespace zelk::core
