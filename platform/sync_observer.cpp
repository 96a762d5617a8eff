/*
 * Keeps one observer for the whole process and passes it the steps reported through the notify
 * functions. The observer is replaced under a mutex, and an atomic flag beside it tells whether
 * any member is set.
 */
#include "platform/sync_observer.h"

#include <atomic>
#include <mutex>

namespace zelk::platform {
namespace {

struct ObserverSlot {
    // Looked at without the lock, so that the steps of a program that observes nothing take none.
    std::atomic<bool> set{false};
    std::mutex mutex;
    SyncObserver observer;
};

ObserverSlot& slot() {
    static ObserverSlot instance;
    return instance;
}

template <typename Member, typename Argument>
void notify(Member member, const Argument& argument) {
    ObserverSlot& observed = slot();
    if (!observed.set.load(std::memory_order_acquire)) return;
    // The lock is held while the callback runs, so a callback must not report a step or replace
    // the observer itself: the mutex is not recursive.
    const std::lock_guard lock(observed.mutex);
    const auto& callback = observed.observer.*member;
    if (callback) callback(argument);
}

}  // namespace

void observe_syncs_for_testing(SyncObserver observer) {
    ObserverSlot& observed = slot();
    const std::lock_guard lock(observed.mutex);
    // Worked out before the move below, after which the members can no longer be relied on.
    const bool any = observer.file_synced || observer.folder_synced || observer.written;
    observed.observer = std::move(observer);
    observed.set.store(any, std::memory_order_release);
}

void notify_file_synced(const PositionedFile& file) { notify(&SyncObserver::file_synced, file); }

void notify_folder_synced(const std::filesystem::path& folder) { notify(&SyncObserver::folder_synced, folder); }

void notify_written(const std::filesystem::path& path) { notify(&SyncObserver::written, path); }

}  // namespace zelk::platform
