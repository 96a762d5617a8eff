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

// Replaces the file at `path` by `content`: the bytes go to a work file of its own in the
// same folder (see WorkFile), which is synced to disk and then renamed over the target, so
// that a crash or a failure at any step leaves either the old file or the new one, never a
// half-written one, and two writers at once never share a file. A regular file replaced
// keeps its permissions. The parent folder is not created. On failure the work file is
// removed; failures name the file and the step.
tl::expected<void, IoError> replace_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace zelk::platform
