#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace zelk {

struct ZlibError {
    enum class Kind {
        Corrupt,    // the decoder refused the data
        Truncated,  // the input ended before the end-of-stream marker
        TooLarge,   // the output would pass the caller's cap
        Trailing,   // bytes follow the end-of-stream marker (only when asked to refuse them)
        Internal,   // zlib could not be set up (memory)
    };
    Kind kind;
    std::string message;
};

// Deflates into one zlib stream at level 6.
tl::expected<std::vector<std::uint8_t>, ZlibError> deflate_level6(std::span<const std::uint8_t> input);

enum class TrailingBytes { Ignore, Refuse };

// Inflates one zlib stream. Output past max_output bytes fails with TooLarge without
// ever being held; an input that ends before the end-of-stream marker fails with
// Truncated; a corrupt stream gives zlib's own message ("corrupt deflate stream" when
// zlib has none). size_hint presizes the output (clamped to max_output) and is only a hint.
tl::expected<std::vector<std::uint8_t>, ZlibError> inflate_bounded(std::span<const std::uint8_t> input,
                                                                  std::size_t max_output,
                                                                  std::size_t size_hint = 0,
                                                                  TrailingBytes trailing = TrailingBytes::Ignore);

}  // namespace zelk
