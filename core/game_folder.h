#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/config/config.h"
#include "core/core_error.h"

namespace zelk::core {

// The patcher's own folder inside the game folder: it holds the applied record.
inline constexpr const char* patch_cache_folder = ".patch_cache";

// The game client's folder: the app section's game_directory exactly as written when it
// is present (an empty text means the current folder), otherwise the executable's folder.
// Touches no file; fails only when the executable's folder is needed and cannot be found.
CoreResult<std::filesystem::path> game_folder(const Config& config);
CoreResult<std::filesystem::path> game_folder(const std::optional<std::string>& game_directory);

}  // namespace zelk::core
