#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/core_error.h"
#include "core/download/sync_loop.h"
#include "platform/writable_file.h"

namespace zelk::core {

struct LockedFile;

// Appends the indices of finished chunks to the resume journal so that the journal never names
// a chunk whose bytes a power cut could still lose (a resume would then keep zeros): each
// batch of lines is written only after the part file's data has been forced to the disk. The
// commits run on a thread of their own, one after the other while chunks keep finishing, so a
// download never waits for the disk and the disk writes while the chunks arrive.
class JournalWriter {
public:
    JournalWriter(platform::WritableFile journal, std::shared_ptr<LockedFile> part_file);

    // Queues a chunk whose bytes have been written to the part file and wakes the committer.
    // Never fails.
    void record(std::uint64_t index);

    // Forces the part file to the disk, then appends every index queued before that, in one
    // write. The first failure is kept; later commits then do nothing.
    void commit();

    // Stops the committer, forces the part file to the disk, appends what is still queued and
    // forces the journal to the disk. Fails with the first Io error of any commit.
    CoreResult<void> finish();

private:
    void commit_locked(bool sync_always);

    std::mutex commit_mutex_;
    std::mutex queue_mutex_;
    std::vector<std::uint64_t> queued_;
    platform::WritableFile journal_;
    std::shared_ptr<LockedFile> part_file_;
    std::optional<IoError> failure_;
    // Last: its thread commits through the members above.
    SyncLoop committer_;
};

}  // namespace zelk::core
