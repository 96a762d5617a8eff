/*
 * Checks every character before converting, which leaves std::from_chars to refuse only values
 * that overflow, such as 18446744073709551616. Leading zeros are accepted.
 */
#include "base/text/decimal.h"

#include <charconv>

namespace zelk::text {

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace zelk::text
