#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk::text {

// ASCII digits only (no sign, no blanks, not empty) that fit 64 bits; nullopt for anything else.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace zelk::text
