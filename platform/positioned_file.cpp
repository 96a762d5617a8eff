/*
 * Keeps one process-wide tally of bytes read through counted files, which tests reset and read
 * back.
 */
#include "platform/positioned_file.h"

#include "platform/read_count.h"

namespace zelk::platform {

ReadCount& read_count() {
    static ReadCount count;
    return count;
}

void PositionedFile::count_read(std::uint64_t bytes) const {
    // Only counted_ is checked here, not running, so a file already counted still adds after a
    // reset.
    if (counted_) read_count().bytes.fetch_add(bytes, std::memory_order_relaxed);
}

void count_reads_for_testing(std::optional<std::filesystem::path> path) {
    ReadCount& count = read_count();
    const std::lock_guard lock(count.mutex);
    count.running = path.has_value();
    count.path = path.value_or(std::filesystem::path());
    count.bytes = 0;
}

std::uint64_t counted_read_bytes() { return read_count().bytes.load(); }

}  // namespace zelk::platform
