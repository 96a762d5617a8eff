/*
 * Reads a Range header step by step: the unit, a single range, then the numbers around the dash. A
 * header it cannot read gives nullopt, which stands for the whole file; only a readable range that
 * covers no byte is an error. The arithmetic is unsigned, so an empty file is handled before 1 is
 * taken from its size.
 */
#include "ui/byte_range.h"

#include <charconv>

namespace zelk::ui {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The whole text must be digits that fit 64 bits: "12x", "+5" and an overflowing number all give
// nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    if (text.empty()) return std::nullopt;
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

tl::expected<std::optional<ByteRange>, RangeNotSatisfiable> parse_byte_range(std::optional<std::string_view> header,
                                                                             std::uint64_t size) {
    if (!header) return std::nullopt;
    std::string_view spec = trimmed(*header);
    constexpr std::string_view unit = "bytes=";
    if (spec.substr(0, unit.size()) != unit) return std::nullopt;
    spec = trimmed(spec.substr(unit.size()));
    if (spec.find(',') != std::string_view::npos) return std::nullopt;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first_text = trimmed(spec.substr(0, dash));
    const auto last_text = trimmed(spec.substr(dash + 1));

    if (first_text.empty()) {  // a suffix: the last n bytes
        const auto count = number(last_text);
        if (!count) return std::nullopt;
        if (*count == 0 || size == 0) return tl::unexpected(RangeNotSatisfiable{});
        // With 1000 bytes, "bytes=-200" gives 800 to 999, and "bytes=-5000" is cut to the whole
        // file, 0 to 999.
        const std::uint64_t length = *count < size ? *count : size;
        return ByteRange{size - length, size - 1};
    }
    const auto first = number(first_text);
    if (!first) return std::nullopt;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        const auto asked = number(last_text);
        // A reversed range such as "9-3" counts as unreadable, whatever the file's size.
        if (!asked || *asked < *first) return std::nullopt;
        if (*asked < last) last = *asked;
    }
    // Also refuses an empty file, for which last was set to 0.
    if (*first >= size) return tl::unexpected(RangeNotSatisfiable{});
    return ByteRange{*first, last};
}

}  // namespace zelk::ui
