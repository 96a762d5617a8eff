#include "core/patcher/game_folder_lock.h"

#include <fmt/format.h>

#include "base/result.h"
#include "core/game_folder.h"

namespace zelk::core {

CoreResult<platform::FolderLock> hold_game_folder(const Config& config) {
    const std::filesystem::path folder = ZELK_TRY(game_folder(config));
    const std::string shown = folder.empty() ? std::string(".") : folder.string();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) return tl::unexpected(IoError::from_errno(error.value()).in(fmt::format("Failed to create the game folder {}", shown)));
    }
    auto lock = ZELK_TRY(platform::FolderLock::try_take(folder));
    if (!lock)
        return tl::unexpected(CoreError::patch_failed(fmt::format("Another patch run is using the game folder {}", shown)));
    return std::move(*lock);
}

}  // namespace zelk::core
