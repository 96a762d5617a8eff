#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::formats {

// The whole content of a file, read in one pass; fails with the system's error.
tl::expected<std::vector<std::uint8_t>, IoError> read_whole_file(const std::filesystem::path& path);

}  // namespace zelk::formats
