#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace zelk::core {

// Decodes standard base64 (RFC 4648 section 4) strictly: padding to a multiple of four
// is required, unused bits of the last symbol must be zero, and every other character
// (white space and the URL-safe symbols included) is refused. OpenSSL's decoder skips
// white space and has no such texts, so signatures and keys use this one.
// The error is the decoder's text: "Invalid symbol {}, offset {}.", "Invalid input
// length: {}", "Invalid last symbol {}, offset {}." or "Invalid padding".
tl::expected<std::vector<std::uint8_t>, std::string> decode_strict_base64(std::string_view text);

}  // namespace zelk::core
