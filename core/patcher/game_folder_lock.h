#pragma once

#include "core/config/config.h"
#include "core/core_error.h"
#include "platform/folder_lock.h"

namespace zelk::core {

// The one hold on the game folder (core/game_folder.h) that every operation writing its
// archives, loose client files or applied record keeps for its whole duration, so that two
// patch runs never work on one folder at once. Creates the folder when it is missing. When
// another run holds it, fails at once with PatchFailed "Another patch run is using the game
// folder {}", before anything is written; other failures are Io errors naming the folder
// or the lock file and the step.
CoreResult<platform::FolderLock> hold_game_folder(const Config& config);

}  // namespace zelk::core
