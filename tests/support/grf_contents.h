#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zelk::test {

// What a saved archive holds, read back by tools::read_grf_blocks: each entry's stored
// block (its first compressed-size bytes) and, where that block is a zlib stream, the
// inflated content. Test failures are recorded when the archive cannot be read.
struct GrfContent {
    std::vector<std::uint8_t> stored;
    std::vector<std::uint8_t> content;  // empty when the block is not a zlib stream
    std::uint32_t real_size = 0;
    std::uint8_t flags = 0;
};
std::map<std::string, GrfContent> grf_contents(const std::filesystem::path& path);

// The inflated contents alone, by name, as text.
std::map<std::string, std::string> grf_texts(const std::filesystem::path& path);

}  // namespace zelk::test
