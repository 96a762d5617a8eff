#pragma once

#include <filesystem>

#include "core/config/config.h"
#include "core/core_error.h"
#include "core/download/parallel_downloader.h"
#include "core/patcher/patch_list_source.h"

namespace zelk::core {

// What one patch operation (a check for patches or a patch run) works with, built afresh
// for each: its configuration, the patch list source, the downloader with a client of its
// own, the work folder, and the private folder of it that this game folder's downloads go to.
struct PatchRunSetup {
    Config config;
    PatchListSource patch_list;
    ParallelDownloader downloader;
    std::filesystem::path work_dir;
    std::filesystem::path download_dir;

    // Builds the patch list source (creating .patch_cache), the downloader, the work folder
    // and the game folder's download folder in it.
    // Fails with the first step's error: Network or Io.
    static CoreResult<PatchRunSetup> create(Config config);
};

// Fetches the patch list and returns how many patches are pending, logging the count.
CoreResult<std::size_t> check_for_patches(const PatchRunSetup& setup);

}  // namespace zelk::core
