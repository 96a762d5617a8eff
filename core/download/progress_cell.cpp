#include "core/download/progress_cell.h"

namespace zelk::core {

bool ProgressCell::poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
}

void report_progress(ProgressCell& cell, std::uint64_t downloaded, std::uint64_t total) {
    std::lock_guard lock(cell.mutex_);
    if (cell.poisoned_ || !cell.callback_) return;
    try {
        cell.callback_(downloaded, total);
    } catch (...) {
        // The callback belongs to the caller; whatever it throws must not end a download.
        cell.poisoned_ = true;
    }
}

}  // namespace zelk::core
