#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/io_error.h"
#include "core/download/sync_loop.h"
#include "platform/writable_file.h"

namespace zelk::core {

// The file writer of a streamed download. Pieces are copied into a ring of
// STREAM_WRITER_BLOCKS blocks of STREAM_BUFFER_SIZE bytes; a thread of its own writes the
// filled blocks to the file in their order, and a second one syncs what has been written while
// the rest arrives. Receiving, writing and the disk's work thus overlap instead of taking turns
// on the receiving thread, and the last sync finds little left. The file always holds a prefix
// of what was given to `write`.
class StreamFileWriter {
public:
    explicit StreamFileWriter(platform::WritableFile& file);
    ~StreamFileWriter();
    StreamFileWriter(const StreamFileWriter&) = delete;
    StreamFileWriter& operator=(const StreamFileWriter&) = delete;

    // Copies `data` into the ring, waiting while it is full. Fails with the first failure of a
    // write to the file; nothing more is taken then.
    tl::expected<void, IoError> write(std::span<const std::uint8_t> data);

    // Waits until every byte given to `write` is in the file (or a write failed), then stops
    // both threads. The first failure of a write, else of a background sync. Later calls give
    // the same answer.
    tl::expected<void, IoError> finish();

private:
    void write_blocks();

    platform::WritableFile& file_;
    std::vector<std::uint8_t> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Bytes taken by `write` and bytes written to the file, since the start.
    std::uint64_t taken_ = 0;
    std::uint64_t written_ = 0;
    bool finishing_ = false;
    std::optional<IoError> write_failure_;
    // Set by the sync thread only; read once it has stopped.
    std::optional<IoError> sync_failure_;
    SyncLoop sync_;
    std::thread writer_;
};

}  // namespace zelk::core
