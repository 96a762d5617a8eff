/*
 * Assembles what a patch list fetch needs, returning the first failing step's error before any
 * source exists. The configuration is moved last because game_folder still reads it.
 */
#include "core/patcher/patch_list_source.h"

#include "base/result.h"
#include "core/download/parallel_downloader.h"
#include "core/game_folder.h"

namespace zelk::core {

CoreResult<PatchListSource> PatchListSource::create(Config config) {
    auto client = ZELK_TRY(HttpClient::create(patch_run_client_options(patch_list_idle_connections)));

    const std::filesystem::path base = ZELK_TRY(game_folder(config));
    std::filesystem::path record = base / patch_cache_folder / "applied_patches.txt";
    std::error_code error;
    // A folder that already exists is no error, so repeated operations pass here too.
    std::filesystem::create_directories(record.parent_path(), error);
    if (error) return tl::unexpected(IoError::from_errno(error.value()));
    return PatchListSource{std::move(config), std::move(record), std::move(client)};
}

}  // namespace zelk::core
