#pragma once

#include <filesystem>

#include "core/config/config.h"

namespace zelk::core {

// Loads the configuration at `path` (absolute). An existing file is read, parsed and
// validated: Io when it cannot be read or is not valid UTF-8, Config when it is not a
// valid configuration document, InvalidConfig when validation fails. A missing file is
// logged at WARN ("Config file not found at ..., creating default config") and replaced
// by the built-in defaults, which are returned unchanged; Io when that write fails (the
// parent folder is never created).
CoreResult<Config> load_config(const std::filesystem::path& path);

}  // namespace zelk::core
