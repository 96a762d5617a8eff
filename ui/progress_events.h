#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "ui/app_state.h"
#include "ui/host.h"
#include "ui/patch_progress.h"

namespace zelk::ui {

inline constexpr std::string_view patch_progress_event = "patch-progress";

// Sends the record's JSON form as the event "patch-progress"; the host's error otherwise.
tl::expected<void, std::string> emit_patch_progress(Host& host, PatchProgress progress);

// What the download reports of one window run share, behind the run's own lock: where
// events go, the pending patches' file names in list order, and the progress record.
struct ProgressContext {
    ProgressContext(Host& run_host, std::vector<std::string> names, std::shared_ptr<Guarded<PatchProgress>> record)
        : host(run_host), pending_names(std::move(names)), progress(std::move(record)) {}

    std::mutex mutex;
    Host& host;
    std::vector<std::string> pending_names;
    std::shared_ptr<Guarded<PatchProgress>> progress;
};

// One download report of patch `index` (from 0) of `count`: updates the record to
// "Patch {index+1}/{count}: {name}" with the byte counts (total left alone) and emits a
// copy; a failed emit is ignored. Lock order: the context's, then the record's, which is
// released before the emit, so get_progress never waits for one while the events of one
// run leave in the order of their updates.
void ui_download_progress(ProgressContext& context, std::uint64_t index, std::uint64_t count,
                          std::uint64_t downloaded, std::uint64_t total);

}  // namespace zelk::ui
