/*
 * Takes the game folder's lock, builds the setup and then follows one of two paths, a single patch
 * file or the full process. A failing step returns its error at once, so the closing success line
 * is logged only when everything before it succeeded.
 */
#include "core/headless_run.h"

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "core/apply/apply_context.h"
#include "core/apply/patch_apply.h"
#include "core/patcher/game_folder_lock.h"
#include "core/patcher/patch_run.h"

namespace zelk::core {
namespace {

constexpr std::string_view program_target = log::targets::program;
constexpr std::string_view patcher_target = log::targets::patcher;

CoreResult<void> apply_manual_patch(const Config& config, const std::filesystem::path& path) {
    log::info(program_target, "Applying manual patch: {}", path.string());
    // Checked before the context is created, so a refused patch gets no further than the log line
    // above.
    if (!config.patcher.allow_manual_patch) return tl::unexpected(CoreError::patch_failed("Manual patching is disabled"));
    log::info(patcher_target, "Applying manual patch: {}", path.string());
    ApplyContext context = ZELK_TRY(ApplyContext::create(config));
    ZELK_TRY_VOID(apply_patch_file(path, context));
    // The flush decides the result: a patch that applied still fails the run when flushing fails.
    return flush_grfs(context);
}

CoreResult<void> run_full_patch(const PatchRunSetup& setup) {
    log::info(program_target, "Starting full patch process");
    log::info(patcher_target, "Starting full patch process");
    const PatchRunReport<CoreError> report{
        .found =
            [](const std::vector<PatchEntry>& pending) -> CoreResult<void> {
                log::info(patcher_target, "Found {} patches to apply", pending.size());
                return {};
            },
        .progress = &headless_progress_callback,
    };
    ZELK_TRY_VOID(run_patch_process(setup, report));
    log::info(patcher_target, "All patches applied successfully");
    return {};
}

}  // namespace

void headless_progress_callback(std::uint64_t index, std::uint64_t count, std::uint64_t, std::uint64_t) {
    // The first of 3 patches has index 0 and is logged as 1/3.
    log::debug(patcher_target, "Patch {}/{}", index + 1, count);
}

CoreResult<void> run_headless(Config config, std::optional<std::filesystem::path> manual_patch) {
    // Reads config before the next line moves it away. The lock object stays alive until the
    // function returns, so it outlasts all the patching below.
    const platform::FolderLock held = ZELK_TRY(hold_game_folder(config));
    const PatchRunSetup setup = ZELK_TRY(PatchRunSetup::create(std::move(config)));
    if (manual_patch)
        ZELK_TRY_VOID(apply_manual_patch(setup.config, *manual_patch));
    else
        ZELK_TRY_VOID(run_full_patch(setup));
    log::info(program_target, "Patching completed successfully");
    return {};
}

}  // namespace zelk::core
