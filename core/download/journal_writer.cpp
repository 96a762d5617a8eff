/*
 * Collects finished chunk indices from many threads and appends them to the journal in batches,
 * syncing the part file before each batch. record only queues; commit, run by the periodic loop
 * and by finish, does the disk work.
 */
#include "core/download/journal_writer.h"

#include <fmt/format.h>

#include "core/download/chunk_task.h"
#include "core/download/download_constants.h"
#include "core/download/stoppable_wait.h"

namespace zelk::core {

void JournalWriter::record(std::uint64_t index) {
    std::lock_guard lock(queue_mutex_);
    queued_.push_back(index);
}

void JournalWriter::commit() {
    // Held for the whole commit to keep batches and failure_ to one thread at a time. The queue
    // mutex is held only for the swap, so record never waits for the disk.
    std::lock_guard commit_lock(commit_mutex_);
    if (failure_) return;
    std::vector<std::uint64_t> batch;
    {
        // Taken before the sync: every index in it belongs to a write that has completed.
        std::lock_guard lock(queue_mutex_);
        batch.swap(queued_);
    }
    if (batch.empty()) return;
    if (auto synced = part_file_->file.sync_data(); !synced) {
        failure_ = std::move(synced.error());
        return;
    }
    std::string lines;
    for (std::uint64_t index : batch) lines += fmt::format("{}\n", index);
    if (auto written = journal_.write_all(std::span(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()));
        !written) {
        failure_ = std::move(written.error());
    }
}

void JournalWriter::commit_periodically(std::stop_token stop) {
    auto next = std::chrono::steady_clock::now() + PROGRESS_INTERVAL;
    while (wait_until_or_stopped(next, stop)) {
        commit();
        next += PROGRESS_INTERVAL;
    }
}

CoreResult<void> JournalWriter::finish() {
    commit();
    // Locked only after commit() has returned, because commit takes this non-recursive mutex
    // itself.
    std::lock_guard commit_lock(commit_mutex_);
    if (failure_) return tl::unexpected(CoreError(*failure_));
    if (auto synced = journal_.sync_data(); !synced) return tl::unexpected(CoreError(std::move(synced.error())));
    return {};
}

}  // namespace zelk::core
