#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// Which file a name leads to, as the system tells files apart: the device and inode on
// Linux, the volume serial number and the file index on Windows. Two names of one file
// (a link, or on Windows a name that differs in letter case) have the same identity; a
// file that took the name over has another.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path, links followed; nullopt when nothing is there (a
// missing file or folder on the way). Any other failure is the system's error.
tl::expected<std::optional<FileIdentity>, IoError> file_identity(const std::filesystem::path& path);

}  // namespace zelk::platform
