#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zelk::core {

// Waits until `deadline` or until a stop is requested, whichever comes first. Returns false
// when stopped, so pauses and timers end at once when a task is aborted.
inline bool wait_until_or_stopped(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace zelk::core
