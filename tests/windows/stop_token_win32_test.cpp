// The standard library's stop tokens as the Windows build has them. Every abort of a
// download goes through them: a transfer's stop callback, the sync loop's wait, the
// workers' jthreads.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

namespace {

// A callback destroyed by its owner while another thread's request_stop is still running
// it: the destructor has to wait for the callback to finish, and must be woken when it
// does. The rounds run on a thread of their own so that a lost wake-up shows as a failure
// here rather than as a test that never ends.
TEST(Win32StopToken, ACallbackDestroyedWhileTheStopRunsItIsWokenWhenItEnds) {
    constexpr int rounds = 10000;
    std::promise<int> finished;
    std::future<int> result = finished.get_future();
    std::thread([&finished] {
        int completed = 0;
        for (; completed < rounds; ++completed) {
            std::stop_source source;
            std::atomic<bool> running{false};
            std::thread stopper;
            {
                std::stop_callback callback(source.get_token(), [&running] {
                    running.store(true);
                    // Long enough that the owner is already waiting when it ends.
                    for (int spin = 0; spin < 2000; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
                });
                stopper = std::thread([&source] { source.request_stop(); });
                while (!running.load()) std::this_thread::yield();
            }
            stopper.join();
        }
        finished.set_value(completed);
    }).detach();
    if (result.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "a stop callback's destructor was never woken after the stop ran it";
        // The rounds' thread sleeps for ever; only ending the process ends it.
        std::_Exit(1);
    }
    EXPECT_EQ(result.get(), rounds);
}

}  // namespace
