/*
 * Picks the game folder from the configured text, read as UTF-8, and asks the platform for the
 * executable's folder only without one.
 */
#include "core/game_folder.h"

#include "base/result.h"
#include "base/utf8_path.h"
#include "platform/exe_path.h"

namespace zelk::core {

CoreResult<std::filesystem::path> game_folder(const Config& config) { return game_folder(config.app.game_directory); }

CoreResult<std::filesystem::path> game_folder(const std::optional<std::string>& game_directory) {
    if (game_directory) return path_from_utf8(*game_directory);
    return ZELK_TRY(platform::exe_dir());
}

}  // namespace zelk::core
