#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "core/patcher/patch_list.h"
#include "core/patcher/patch_manager.h"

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
CoreResult<void> process_pending_patches(const PatchManager& manager, const std::vector<PatchEntry>& entries,
                                         PatchProgressFunction progress);

}  // namespace zelk::core
