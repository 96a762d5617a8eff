#pragma once

// A fifo in place of a file that the code under test must not wait on. Should something
// open it for reading and wait there for a writer, the guard lets one in after `limit`
// (and again every 100 ms) and closes it at once, so the waiting read ends, with an empty
// file, instead of holding the test for ever; released() tells the test that it happened.
// Guarding a writer (Side::Writer), it opens a reader once `limit` has passed, which ends a
// writer's wait at the open. This detects a hang; it measures nothing.
//
//   test::FifoGuard fifo(game / "DATA.INI");
//   auto status = read_data_ini_mounts(game.path());
//   EXPECT_FALSE(fifo.released());

namespace zelk::test {

// Why a case that plants a fifo (or a link to a device such as /dev/zero) is skipped on
// Windows, where neither exists.
inline constexpr const char* kNoFifoOnWindows = "Windows has no fifos and no /dev/zero";

}  // namespace zelk::test

#ifndef _WIN32
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk::test {

class FifoGuard {
public:
    // Which side of the fifo the code under test opens, and so may wait on.
    enum class Side { Reader, Writer };

    explicit FifoGuard(std::filesystem::path path, std::chrono::seconds limit = std::chrono::seconds(20),
                       Side guarded = Side::Reader)
        : path_(std::move(path)) {
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        watcher_ = std::thread([this, limit, guarded] {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, limit, [this] { return done_; })) return;
            if (guarded == Side::Writer) {
                // A reader that stays until the test ends: the waiting writer's open returns.
                released_ = true;
                const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                wake_.wait(lock, [this] { return done_; });
                if (reader >= 0) ::close(reader);
                return;
            }
            do {
                // Opening for writing without waiting succeeds only while a reader holds it.
                const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) {
                    released_ = true;
                    ::close(writer);
                }
            } while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; }));
        });
    }
    ~FifoGuard() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        watcher_.join();
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    bool made() const { return made_; }
    bool released() const { return released_; }

private:
    std::filesystem::path path_;
    bool made_ = false;
    std::atomic<bool> released_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace zelk::test
#endif
