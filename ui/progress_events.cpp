/*
 * Carries download reports into a run's shared record and on to the host as JSON events.
 */
#include "ui/progress_events.h"

#include <fmt/format.h>

namespace zelk::ui {

tl::expected<void, std::string> emit_patch_progress(Host& host, PatchProgress progress) {
    return host.emit(patch_progress_event, serialize_patch_progress(progress));
}

void ui_download_progress(ProgressContext& context, std::uint64_t index, std::uint64_t count,
                          std::uint64_t downloaded, std::uint64_t total) {
    // Held through the emit, so a host must not report progress on the same context from inside
    // it.
    std::lock_guard context_lock(context.mutex);
    // An index past the names gives an empty name instead of an out-of-range read.
    const std::string name = index < context.pending_names.size() ? context.pending_names[index] : std::string();
    PatchProgress copy;
    {
        std::lock_guard progress_lock(context.progress->mutex);
        auto& record = context.progress->value;
        // Index 0 of 3 with the name "a" gives current 1 and the status "Patch 1/3: a".
        record.current = index + 1;
        record.filename = name;
        record.bytes_downloaded = downloaded;
        record.bytes_total = total;
        record.status = fmt::format("Patch {}/{}: {}", index + 1, count, name);
        copy = record;
    }
    (void)emit_patch_progress(context.host, std::move(copy));
}

}  // namespace zelk::ui
