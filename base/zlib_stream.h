#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "base/output_room.h"

namespace zelk {

struct ZlibError {
    enum class Kind {
        Corrupt,    // the decoder refused the data
        Truncated,  // the input ended before the end-of-stream marker
        TooLarge,   // the output would pass the caller's cap
        Trailing,   // bytes follow the end-of-stream marker (only when asked to refuse them)
        Internal,   // zlib could not be set up (memory)
        NoRoom,     // the shared output room could not hold the next growth of the output
    };
    Kind kind;
    std::string message;
};

// zlib expands no input by more than about this factor (258 bytes from two bits, plus the
// stream's own framing): what a presize may believe of a declared length.
inline constexpr std::uint64_t kInflateMaxRatio = 1032;

// The most bytes a zlib stream of input_length bytes can inflate to.
constexpr std::uint64_t inflate_bound(std::uint64_t input_length) { return input_length * kInflateMaxRatio + 64; }

// Deflates into one zlib stream at level 6.
tl::expected<std::vector<std::uint8_t>, ZlibError> deflate_level6(std::span<const std::uint8_t> input);

enum class TrailingBytes { Ignore, Refuse };

// Inflates one zlib stream. Output past max_output bytes fails with TooLarge without
// ever being held; an input that ends before the end-of-stream marker fails with
// Truncated; a corrupt stream gives zlib's own message ("corrupt deflate stream" when
// zlib has none). size_hint presizes the output and is only a hint: it is clamped to
// max_output and to what the input can inflate to, and the output comes back no larger
// than its length. With a room, every growth of the output is taken from it first (NoRoom
// when it cannot be) and the buffer's final size is what stays taken.
tl::expected<std::vector<std::uint8_t>, ZlibError> inflate_bounded(std::span<const std::uint8_t> input,
                                                                  std::size_t max_output,
                                                                  std::size_t size_hint = 0,
                                                                  TrailingBytes trailing = TrailingBytes::Ignore,
                                                                  OutputRoom* room = nullptr);

}  // namespace zelk
