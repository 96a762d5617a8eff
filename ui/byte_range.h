#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <tl/expected.hpp>

namespace zelk::ui {

// One inclusive byte range of a served file.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t length() const { return last - first + 1; }
    bool operator==(const ByteRange&) const = default;
};

// No part of the file can be served for the range asked (answer 416).
struct RangeNotSatisfiable {};

// The part of a file of `size` bytes that a Range header asks for: nullopt for the whole
// file (no header, a header this server does not take, such as several ranges, which
// it may ignore). "bytes=a-b", "bytes=a-" and "bytes=-n" are taken; a last byte beyond the
// file is cut at its end. A range starting at or beyond the end is not satisfiable.
tl::expected<std::optional<ByteRange>, RangeNotSatisfiable> parse_byte_range(std::optional<std::string_view> header,
                                                                             std::uint64_t size);

}  // namespace zelk::ui
