/*
 * Does the arithmetic of a chunked download: chunk counts and inclusive byte ranges from a file
 * size, resumed bytes from journal indices, and retry pauses.
 */
#include "core/download/chunk_plan.h"

#include <algorithm>

#include "base/text/decimal.h"

namespace zelk::core {

std::uint64_t chunk_count(std::uint64_t total) {
    // For 5 MiB the shift gives 2, and the remaining 1 MiB adds a third chunk.
    return (total >> chunk_size_shift) + ((total & (CHUNK_SIZE - 1)) != 0 ? 1 : 0);
}

ChunkRange chunk_range(std::uint64_t index, std::uint64_t total) {
    const std::uint64_t start = index << chunk_size_shift;
    // The last chunk stops at the end of the file: for 5 MiB, index 2 gives 4194304 to 5242879.
    return ChunkRange{start, std::min(start + (CHUNK_SIZE - 1), total - 1)};
}

std::uint64_t bytes_already_done(const std::set<std::uint64_t>& resume_set, std::uint64_t total) {
    const std::uint64_t count = chunk_count(total);
    std::uint64_t done = 0;
    for (std::uint64_t index : resume_set) {
        // Checked before any multiplication: a journal may hold any 64-bit number.
        if (index >= count) continue;
        done += chunk_range(index, total).length();
    }
    return done;
}

std::optional<std::uint64_t> parse_journal_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    return text::parse_decimal_u64(text);
}

std::chrono::milliseconds retry_pause(unsigned attempt) { return std::chrono::milliseconds(200) * (1u << attempt); }

}  // namespace zelk::core
