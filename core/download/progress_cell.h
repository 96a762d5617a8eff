#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace zelk::core {

// A callback behind a mutex, so that two calls never overlap whichever threads make them. A
// call that throws poisons it: that call and every later one are skipped silently, and the
// caller goes on. The callback belongs to whoever handed it in; nothing it does may end the
// work that reports through it.
template <typename... Args>
class GuardedCallback {
public:
    using Function = std::function<void(Args...)>;

    explicit GuardedCallback(Function function) : function_(std::move(function)) {}

    // Never fails.
    void call(Args... args) {
        std::lock_guard lock(mutex_);
        if (poisoned_ || !function_) return;
        try {
            function_(args...);
        } catch (...) {
            poisoned_ = true;
        }
    }

    bool poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    Function function_;
    bool poisoned_ = false;
};

// Called with (bytes downloaded, bytes total); must be safe to call from any thread.
using ProgressCallback = std::function<void(std::uint64_t, std::uint64_t)>;

// The one callback of a download call, shared by the streamed path, the chunk tasks' ticker and
// the final report, so that two reports never overlap.
using ProgressCell = GuardedCallback<std::uint64_t, std::uint64_t>;
using SharedProgressCell = std::shared_ptr<ProgressCell>;

// Calls the cell's callback under its lock unless the cell is poisoned. Never fails.
inline void report_progress(ProgressCell& cell, std::uint64_t downloaded, std::uint64_t total) {
    cell.call(downloaded, total);
}

}  // namespace zelk::core
