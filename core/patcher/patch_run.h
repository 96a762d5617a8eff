#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "base/result.h"
#include "core/core_error.h"
#include "core/patcher/patch_list.h"
#include "core/patcher/patch_list_fetch.h"
#include "core/patcher/patch_run_setup.h"

namespace zelk::core {

// Told of each download's progress: the patch's index (from 0), the number of pending
// patches, the bytes downloaded so far and the file's total bytes.
using PatchProgressFunction = std::function<void(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t)>;

// A downloaded .zgp patch that does not fit its archive as the archive is now.
struct HeldSplicePatch {
    std::string name;
    std::filesystem::path target_grf;
    std::filesystem::path file;
};

// Downloads, checks and applies the pending patches one after another, saves every
// archive they opened once, then appends their names to the applied record. A .zgp
// that does not fit its archive is held until a later fitting .zgp of the same archive
// shows it is past (it is then recorded as skipped); patches still held at the end fail
// the run after everything else was saved and recorded. The first error ends the run;
// nothing is recorded when it comes before the save.
CoreResult<void> process_pending_patches(const PatchRunSetup& setup, const std::vector<PatchEntry>& entries,
                                         PatchProgressFunction progress);

// What a patch run tells its caller as it goes: `found` hears of the pending patches once
// the list is fetched, before anything is downloaded, and an error it returns ends the run
// with that error; `progress` hears of each download's progress. Error is the caller's own
// error type, one a CoreError converts to (CoreError itself, or the window's command error,
// whose failed event keeps its own text).
template <typename Error>
struct PatchRunReport {
    std::function<tl::expected<void, Error>(const std::vector<PatchEntry>&)> found;
    PatchProgressFunction progress;
};

// The patch process of one run: fetches the pending patches with the setup's patch list
// source, tells `report.found` of them and runs them with process_pending_patches. The
// first error ends it; a core error reaches the caller as the Error made from it.
template <typename Error>
tl::expected<void, Error> run_patch_process(const PatchRunSetup& setup, const PatchRunReport<Error>& report) {
    const std::vector<PatchEntry> pending = ZELK_TRY(fetch_patch_list(setup.patch_list));
    ZELK_TRY_VOID(report.found(pending));
    ZELK_TRY_VOID(process_pending_patches(setup, pending, report.progress));
    return {};
}

}  // namespace zelk::core
