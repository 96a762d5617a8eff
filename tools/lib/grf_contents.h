#pragma once

// Reads back what a GRF archive holds, for tests and the demo: every file entry's name
// with its inflated content, through the archive reader of the program itself.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace zelk::tools {

struct GrfFileContent {
    std::uint32_t real_size = 0;
    // Absent for entries whose data is enciphered (flags beyond the plain file bit).
    std::optional<std::vector<std::uint8_t>> content;
    bool operator==(const GrfFileContent&) const = default;
};

// The file entries by name (folder records left out), in name order. Fails with a text
// when the archive cannot be read or a plain entry does not inflate to its recorded size.
tl::expected<std::map<std::string, GrfFileContent>, std::string> read_grf_contents(const std::filesystem::path& path);

}  // namespace zelk::tools
