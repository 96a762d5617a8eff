#pragma once

// Reads back what a GRF archive holds, for tests and the demo, through the archive reader
// of the program itself.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "formats/grf_entry.h"

namespace zelk::tools {

// One entry as the archive stores it: its table record and its block, the first
// compressed-size bytes at its offset (empty for a folder record).
struct GrfStoredEntry {
    formats::GrfEntry entry;
    std::vector<std::uint8_t> block;
};

// Every entry by name, folder records included, in name order. Fails with a text when the
// archive cannot be read or an entry's block lies past its end.
tl::expected<std::map<std::string, GrfStoredEntry>, std::string> read_grf_blocks(const std::filesystem::path& path);

struct GrfFileContent {
    std::uint32_t real_size = 0;
    // Absent for entries whose data is enciphered (flags beyond the plain file bit).
    std::optional<std::vector<std::uint8_t>> content;
    bool operator==(const GrfFileContent&) const = default;
};

// The file entries by name (folder records left out), in name order, with their inflated
// contents. Fails as read_grf_blocks does, or when a plain entry does not inflate to its
// recorded size.
tl::expected<std::map<std::string, GrfFileContent>, std::string> read_grf_contents(const std::filesystem::path& path);

}  // namespace zelk::tools
