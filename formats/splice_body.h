#pragma once

#include <cstdint>

#include "formats/formats_error.h"
#include "formats/splice_state.h"
#include "platform/file.h"

namespace zelk::formats {

// Bodies are read, hashed and written through a buffer of this size, never held whole.
inline constexpr std::size_t kSpliceCopyBufferSize = 1 << 20;

// Reads length bytes from source's position and returns their SHA-256. With a destination,
// every piece is also written there, at its position, as it is hashed. Fails with Io when
// the source ends early or a read or write fails.
FormatsResult<SpliceDigest> stream_splice_body(platform::File& source, std::uint64_t length,
                                               platform::File* destination = nullptr);

}  // namespace zelk::formats
