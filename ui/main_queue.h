#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace zelk::ui {

// Work handed to the main thread from any thread, run there in the order it was posted.
// The toolkit supplies `wake`, which must arrange for drain() to be called on the main
// thread; it is called once each time the queue stops being empty, never under the lock.
class MainQueue {
public:
    explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    // Never waits for the main thread.
    void post(std::function<void()> work);

    // Runs everything posted so far, oldest first, then `after` (if any) once; work posted
    // while it runs is run in the same call.
    void drain(const std::function<void()>& after = {});

private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
    bool woken_ = false;
};

}  // namespace zelk::ui
