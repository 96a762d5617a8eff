#pragma once

#include <filesystem>

#include "core/core_error.h"

namespace zelk::core {

// Tells early, in plain words, that an archive is held by the game or an editor: opens the
// existing file for writing (never creating or truncating it) and closes it again. Fails
// with PatchFailed "{name} is locked by another program. ..." when access is refused or
// another program holds a write lock on it, and "Cannot open {path} for writing: {error}"
// for any other failure, a missing file included.
CoreResult<void> check_writable(const std::filesystem::path& path);

}  // namespace zelk::core
