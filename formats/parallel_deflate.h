#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/formats_error.h"

namespace zelk::formats {

// Deflates each input as its own zlib stream at level 6, spread over threads (0: one per
// core). Every output is byte for byte what deflating that input alone gives. A failure of
// zlib ends the call with an Io error.
FormatsResult<std::vector<std::vector<std::uint8_t>>> deflate_each(std::span<const std::span<const std::uint8_t>> inputs,
                                                                  unsigned threads);

}  // namespace zelk::formats
