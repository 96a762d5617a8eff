#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "core/download/download_constants.h"

namespace zelk::core {

// Both ends inclusive.
struct ChunkRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t length() const { return end - start + 1; }
    bool operator==(const ChunkRange&) const = default;
};

// ceil(total / CHUNK_SIZE).
std::uint64_t chunk_count(std::uint64_t total);

// The range of chunk `index`; `index` must be below chunk_count(total).
ChunkRange chunk_range(std::uint64_t index, std::uint64_t total);

// The bytes on disk for a resume set: indices at or beyond the chunk count add nothing.
std::uint64_t bytes_already_done(const std::set<std::uint64_t>& resume_set, std::uint64_t total);

// A decimal that fits 64 bits, with at most one leading '+'; nullopt for anything else.
std::optional<std::uint64_t> parse_journal_number(std::string_view text);

// The pause after failed attempt `attempt` (from 0): 200 ms shifted left by it.
std::chrono::milliseconds retry_pause(unsigned attempt);

}  // namespace zelk::core
