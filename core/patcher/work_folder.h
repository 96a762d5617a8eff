#pragma once

#include <filesystem>

#include "core/core_error.h"

namespace zelk::core {

// The folder that patch files are downloaded into: "zelk_patcher" under the user's
// temporary folder (platform::temp_dir), made ready by prepare_private_folder.
CoreResult<std::filesystem::path> prepare_work_folder();

// Creates the folder (and what is missing above it) with mode 0700 when it is missing.
// Downloaded files are opened again by path after their checksum was taken, so a folder
// that is a symbolic link, is not a folder or belongs to another user is refused with an
// Io error naming it (platform::prepare_private_folder, as the "work folder").
CoreResult<void> prepare_private_folder(const std::filesystem::path& folder);

// The folder that the patch files of one game folder are downloaded into: a folder of the
// work folder named by the first 16 hexadecimal digits of the SHA-256 of the game folder's
// canonical path (as UTF-8), so that runs on two game folders never share a download file
// however their patches are named. Made ready as the work folder is (the role "download
// folder"). The game folder must exist: a failure to resolve it is an Io error naming it.
CoreResult<std::filesystem::path> prepare_download_folder(const std::filesystem::path& work_folder,
                                                          const std::filesystem::path& game_folder);

}  // namespace zelk::core
