/*
 * Collects work under a lock and runs it in batches outside it, so that running work may itself
 * post.
 */
#include "ui/main_queue.h"

#include <utility>

namespace zelk::ui {

void MainQueue::post(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        // Only the post that flips woken_ wakes the toolkit; later ones rely on the drain already
        // due.
        wake = !std::exchange(woken_, true);
    }
    if (wake) wake_();
}

void MainQueue::drain(const std::function<void()>& after) {
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            if (work_.empty()) {
                // Cleared under the same lock as the empty check, so a racing post either joins
                // this drain or wakes another.
                woken_ = false;
                break;
            }
            batch.swap(work_);
        }
        for (auto& work : batch) work();
    }
    if (after) after();
}

}  // namespace zelk::ui
