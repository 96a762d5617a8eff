/*
 * Builds the parts of a patch operation and offers the check that only counts pending patches. The
 * steps of create depend on their order: the patch list source creates the game folder, which has
 * to exist before the download folder can be derived from it. The check goes through the same
 * fetch as a run, signature included, but downloads no patch.
 */
#include "core/patcher/patch_run_setup.h"

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "core/game_folder.h"
#include "core/patcher/patch_list_fetch.h"
#include "core/patcher/work_folder.h"

namespace zelk::core {

CoreResult<PatchRunSetup> PatchRunSetup::create(Config config) {
    // Takes a copy, because the configuration is still read below and is moved into the result at
    // the end.
    PatchListSource patch_list = ZELK_TRY(PatchListSource::create(config));
    ParallelDownloader downloader = ZELK_TRY(ParallelDownloader::create(config));
    std::filesystem::path work_dir = ZELK_TRY(prepare_work_folder());
    // The patch list source made the game folder (its .patch_cache is in it).
    const std::filesystem::path folder = ZELK_TRY(game_folder(config));
    std::filesystem::path download_dir = ZELK_TRY(prepare_download_folder(work_dir, folder));
    return PatchRunSetup{std::move(config), std::move(patch_list), std::move(downloader), std::move(work_dir),
                         std::move(download_dir)};
}

CoreResult<std::size_t> check_for_patches(const PatchRunSetup& setup) {
    constexpr std::string_view log_target = log::targets::patcher;
    log::info(log_target, "Checking for available patches");
    const auto pending = ZELK_TRY(fetch_patch_list(setup.patch_list));
    if (!pending.empty())
        log::info(log_target, "Found {} patches available for download", pending.size());
    else
        log::info(log_target, "No patches available, client is up to date");
    return pending.size();
}

}  // namespace zelk::core
