#pragma once

#include <cstdint>
#include <optional>

#include "formats/formats_error.h"
#include "formats/splice_state.h"
#include "platform/positioned_file.h"

namespace zelk::formats {

// Bodies are read, hashed and written through a buffer of this size, never held whole.
inline constexpr std::size_t kSpliceCopyBufferSize = 1 << 20;

// Where a body is copied to.
struct SpliceBodyDestination {
    platform::PositionedFile& file;
    std::uint64_t position = 0;
};

// Reads length bytes of source from source_position and returns their SHA-256. With a
// destination, every piece is also written there as it is hashed. Fails with Io when the
// source ends early or a read or write fails.
FormatsResult<SpliceDigest> stream_splice_body(const platform::PositionedFile& source, std::uint64_t source_position,
                                               std::uint64_t length,
                                               std::optional<SpliceBodyDestination> destination = std::nullopt);

}  // namespace zelk::formats
