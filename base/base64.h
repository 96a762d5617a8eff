#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zelk {

// Standard Base64 (RFC 4648 section 4) with '=' padding and no line breaks.
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace zelk
