#include "core/download/chunk_plan.h"

#include <algorithm>
#include <charconv>

namespace zelk::core {

std::uint64_t chunk_count(std::uint64_t total) {
    return (total >> chunk_size_shift) + ((total & (CHUNK_SIZE - 1)) != 0 ? 1 : 0);
}

ChunkRange chunk_range(std::uint64_t index, std::uint64_t total) {
    const std::uint64_t start = index << chunk_size_shift;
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
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::chrono::milliseconds retry_pause(unsigned attempt) { return std::chrono::milliseconds(200) * (1u << attempt); }

}  // namespace zelk::core
