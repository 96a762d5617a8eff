#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zelk::core {

// Runs `sync` on a thread of its own whenever `wake` was called since the last run began, one
// run right after the other while writes keep coming. Syncing as the bytes arrive keeps the disk
// writing during a download instead of leaving the whole file to the last sync, and a download
// thread never waits for the disk itself. `stop` lets a run in progress finish and then joins.
class SyncLoop {
public:
    explicit SyncLoop(std::function<void()> sync)
        : sync_(std::move(sync)), thread_([this](std::stop_token stop) { run(stop); }) {}
    ~SyncLoop() { stop(); }
    SyncLoop(const SyncLoop&) = delete;
    SyncLoop& operator=(const SyncLoop&) = delete;

    void wake() {
        {
            std::lock_guard lock(mutex_);
            if (pending_) return;
            pending_ = true;
        }
        woken_.notify_one();
    }

    void stop() {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        thread_.join();
    }

private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (woken_.wait(lock, stop, [&] { return pending_; })) {
            pending_ = false;
            lock.unlock();
            sync_();
            lock.lock();
        }
    }

    std::function<void()> sync_;
    std::mutex mutex_;
    std::condition_variable_any woken_;
    bool pending_ = false;
    // Last, so that the thread starts once everything it uses exists.
    std::jthread thread_;
};

}  // namespace zelk::core
