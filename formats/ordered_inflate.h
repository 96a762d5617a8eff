#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/output_room.h"
#include "formats/formats_error.h"

namespace zelk::formats {

// What one entry may unpack to: at most total_left bytes by the patch's own count, and, when
// entries unpack side by side, the room they share (none when they run one by one).
struct InflateAllowance {
    std::uint64_t total_left = 0;
    OutputRoom* room = nullptr;
};

// Unpacks entry `index` within the allowance. It must depend on nothing but the entry and
// the allowance, so that running it again gives the same outcome.
using EntryInflater = std::function<FormatsResult<std::vector<std::uint8_t>>(std::size_t index, const InflateAllowance&)>;

struct InflatedEntries {
    std::vector<std::vector<std::uint8_t>> outputs;  // of the entries before the first failure, in order
    std::optional<FormatsError> error;               // the first failure in table order, if any
};

// Unpacks entries 0..count-1 over threads (0: one per core) with `total` bytes for all of
// them together. The outcome is exactly that of unpacking them one by one in order, each
// allowed what the earlier ones left: the same outputs and the same first error. While they
// run side by side the shared room keeps what they hold within `total`; when anything fails
// there, the entries from the first failure on are unpacked again one by one to find the
// failure the ordered run meets.
InflatedEntries inflate_in_order(std::size_t count, std::uint64_t total, unsigned threads, const EntryInflater& inflate);

}  // namespace zelk::formats
