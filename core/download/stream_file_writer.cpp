/*
 * Moves received bytes through a ring shared by two threads: write fills it, write_blocks empties
 * it into the file and wakes the sync loop after each piece. Both counters only grow, so taken_ -
 * written_ is the number of bytes still waiting. Once finish has run, no thread empties the ring,
 * so it belongs after the last write.
 */
#include "core/download/stream_file_writer.h"

#include <algorithm>
#include <cstring>

#include "core/download/download_constants.h"

namespace zelk::core {

StreamFileWriter::StreamFileWriter(platform::WritableFile& file)
    : file_(file),
      ring_(STREAM_WRITER_BLOCKS * STREAM_BUFFER_SIZE),
      sync_([this] {
          if (auto synced = file_.sync_data(); !synced && !sync_failure_) sync_failure_ = synced.error();
      }),
      writer_([this] { write_blocks(); }) {}

StreamFileWriter::~StreamFileWriter() { (void)finish(); }

tl::expected<void, IoError> StreamFileWriter::write(std::span<const std::uint8_t> data) {
    const std::uint64_t capacity = ring_.size();
    std::unique_lock lock(mutex_);
    while (!data.empty()) {
        changed_.wait(lock, [&] { return write_failure_ || taken_ - written_ < capacity; });
        if (write_failure_) return tl::unexpected(*write_failure_);
        const std::size_t position = static_cast<std::size_t>(taken_ % capacity);
        // Stops at the free space and at the ring's end. With a capacity of 8, taken_ 14 and
        // written_ 9, 3 bytes are free but position is 6, so at most 2 are copied and the next
        // round starts at 0.
        const std::size_t room =
            std::min(static_cast<std::size_t>(capacity - (taken_ - written_)), ring_.size() - position);
        const std::size_t length = std::min(room, data.size());
        // The writer thread reads only below `taken_`, so this stretch is ours until it grows.
        lock.unlock();
        std::memcpy(ring_.data() + position, data.data(), length);
        lock.lock();
        taken_ += length;
        data = data.subspan(length);
        if (taken_ - written_ >= STREAM_BUFFER_SIZE) changed_.notify_all();
    }
    return {};
}

void StreamFileWriter::write_blocks() {
    const std::uint64_t capacity = ring_.size();
    std::unique_lock lock(mutex_);
    for (;;) {
        // A rest smaller than a block stays in the ring until finish sets finishing_.
        changed_.wait(lock, [&] { return taken_ - written_ >= STREAM_BUFFER_SIZE || finishing_; });
        if (taken_ == written_) return;  // finishing, with everything written
        const std::size_t position = static_cast<std::size_t>(written_ % capacity);
        const std::size_t length = static_cast<std::size_t>(
            std::min<std::uint64_t>({taken_ - written_, capacity - position, FILE_WRITE_PIECE}));
        lock.unlock();
        auto wrote = file_.write_all(std::span(ring_.data() + position, length));
        lock.lock();
        if (!wrote) {
            write_failure_ = std::move(wrote.error());
            changed_.notify_all();
            return;
        }
        // Raised only after the file has the bytes, since write may overwrite this stretch from
        // then on.
        written_ += length;
        changed_.notify_all();
        sync_.wake();
    }
}

tl::expected<void, IoError> StreamFileWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
    // The writer thread ends first because it wakes the sync loop; after both joins the failures
    // can be read without the lock.
    if (writer_.joinable()) writer_.join();
    sync_.stop();
    if (write_failure_) return tl::unexpected(*write_failure_);
    if (sync_failure_) return tl::unexpected(*sync_failure_);
    return {};
}

}  // namespace zelk::core
