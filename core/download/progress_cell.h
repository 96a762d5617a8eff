#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace zelk::core {

// Called with (bytes downloaded, bytes total); must be safe to call from any thread.
using ProgressCallback = std::function<void(std::uint64_t, std::uint64_t)>;

// The one callback of a download call behind a mutex, shared by the streamed path, the
// chunk tasks' ticker and the final report, so that two reports never overlap. A callback
// that throws poisons the cell: that report and every later one are skipped silently, and
// the download goes on.
class ProgressCell {
public:
    explicit ProgressCell(ProgressCallback callback) : callback_(std::move(callback)) {}

    bool poisoned() const;

private:
    friend void report_progress(ProgressCell& cell, std::uint64_t downloaded, std::uint64_t total);

    mutable std::mutex mutex_;
    ProgressCallback callback_;
    bool poisoned_ = false;
};

using SharedProgressCell = std::shared_ptr<ProgressCell>;

// Calls the cell's callback under its lock unless the cell is poisoned. Never fails.
void report_progress(ProgressCell& cell, std::uint64_t downloaded, std::uint64_t total);

}  // namespace zelk::core
