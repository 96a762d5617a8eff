#include "core/download/journal_writer.h"

#include <fmt/format.h>

#include "core/download/chunk_task.h"

namespace zelk::core {

JournalWriter::JournalWriter(platform::WritableFile journal, std::shared_ptr<LockedFile> part_file)
    : journal_(std::move(journal)), part_file_(std::move(part_file)), committer_([this] { commit(); }) {}

void JournalWriter::record(std::uint64_t index) {
    {
        std::lock_guard lock(queue_mutex_);
        queued_.push_back(index);
    }
    committer_.wake();
}

void JournalWriter::commit() {
    std::lock_guard commit_lock(commit_mutex_);
    commit_locked(false);
}

void JournalWriter::commit_locked(bool sync_always) {
    if (failure_) return;
    std::vector<std::uint64_t> batch;
    {
        // Taken before the sync: every index in it belongs to a write that has completed.
        std::lock_guard lock(queue_mutex_);
        batch.swap(queued_);
    }
    if (batch.empty() && !sync_always) return;
    if (auto synced = part_file_->file.sync_data(); !synced) {
        failure_ = std::move(synced.error());
        return;
    }
    if (batch.empty()) return;
    std::string lines;
    for (std::uint64_t index : batch) lines += fmt::format("{}\n", index);
    if (auto written = journal_.write_all(std::span(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()));
        !written) {
        failure_ = std::move(written.error());
    }
}

CoreResult<void> JournalWriter::finish() {
    committer_.stop();
    std::lock_guard commit_lock(commit_mutex_);
    // The part file is synced even with nothing queued: its bytes must be on the disk before
    // it becomes the destination.
    commit_locked(true);
    if (failure_) return tl::unexpected(CoreError(*failure_));
    if (auto synced = journal_.sync_data(); !synced) return tl::unexpected(CoreError(std::move(synced.error())));
    return {};
}

}  // namespace zelk::core
