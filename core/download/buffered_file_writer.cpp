/*
 * Collects small writes in a buffer of fixed capacity and passes them to the file in order. The
 * caller must call flush() after the last write, or the bytes still buffered never reach the file.
 */
#include "core/download/buffered_file_writer.h"

namespace zelk::core {

tl::expected<void, IoError> BufferedFileWriter::write(std::span<const std::uint8_t> data) {
    // Flushing before a large piece is written directly keeps the bytes in order.
    if (data.size() > buffer_.capacity() - buffer_.size()) {
        if (auto flushed = flush(); !flushed) return flushed;
    }
    if (data.size() >= buffer_.capacity()) return file_.write_all(data);
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    return {};
}

tl::expected<void, IoError> BufferedFileWriter::flush() {
    if (buffer_.empty()) return {};
    auto written = file_.write_all(buffer_);
    // Emptied even when the write failed, so a later flush doesn't send the same bytes again.
    buffer_.clear();
    return written;
}

}  // namespace zelk::core
