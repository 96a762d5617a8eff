#pragma once

#include <filesystem>

#include "core/core_error.h"

namespace zelk::core {

// The folder that holds the running executable. Fails with Io carrying the platform's
// error when the path cannot be had, or a not-found Io error "Failed to get executable
// directory" when the path has no parent folder.
CoreResult<std::filesystem::path> exe_dir();

}  // namespace zelk::core
