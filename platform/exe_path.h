#pragma once

#include <filesystem>
#include <optional>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// The full path of the running executable.
tl::expected<std::filesystem::path, IoError> exe_path();

// The folder that holds the running executable. Fails with exe_path's error, or with
// no_exe_dir_error() when that path has no parent folder.
tl::expected<std::filesystem::path, IoError> exe_dir();

// The not-found error "Failed to get executable directory", raised by the program itself:
// callers that name the two failures of exe_dir apart compare with it.
IoError no_exe_dir_error();

// The system's answer, whatever a test put in its place (one per platform file).
tl::expected<std::filesystem::path, IoError> system_exe_path();

// Tests replace the running executable's path so that nothing ever moves the test
// binary itself; nullopt restores the real one.
void set_exe_path_for_testing(std::optional<std::filesystem::path> path);

}  // namespace zelk::platform
