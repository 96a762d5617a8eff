#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/writable_file.h"

namespace zelk::core {

// Gathers small writes into one buffer; pieces at least as large as the buffer go to the
// file directly.
class BufferedFileWriter {
public:
    BufferedFileWriter(platform::WritableFile& file, std::size_t capacity) : file_(file) { buffer_.reserve(capacity); }

    tl::expected<void, IoError> write(std::span<const std::uint8_t> data);
    tl::expected<void, IoError> flush();

private:
    platform::WritableFile& file_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace zelk::core
