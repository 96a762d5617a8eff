#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// The whole content of a file as bytes. Fails with the system's error (a folder fails
// on the read).
tl::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// The sibling temporary file through which replace_whole_file writes: the target's path
// with ".tmp" appended.
std::filesystem::path replacement_temp_path(const std::filesystem::path& path);

// Replaces the file at `path` by `content`: the bytes go to the sibling temporary file,
// which is synced to disk and then renamed over the target, so that a crash or a failure
// at any step leaves either the old file or the new one, never a half-written one. A
// regular file replaced keeps its permissions. The parent folder is not created. On failure the temporary file is removed when this call
// created it.
tl::expected<void, IoError> replace_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace zelk::platform
