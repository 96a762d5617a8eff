#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk {

// Bounds-checked little-endian reads over a span. Every read either returns its value
// and advances, or fails with the end-of-file error and leaves the position unchanged.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    tl::expected<std::uint8_t, IoError> u8();
    tl::expected<std::uint16_t, IoError> u16le();
    tl::expected<std::uint32_t, IoError> u32le();
    tl::expected<std::uint64_t, IoError> u64le();
    tl::expected<std::int32_t, IoError> i32le();
    // The next n bytes as a view into the underlying data.
    tl::expected<std::span<const std::uint8_t>, IoError> bytes(std::size_t n);
    // A reader over the next n bytes; this reader moves past them.
    tl::expected<ByteReader, IoError> sub(std::size_t n);
    tl::expected<void, IoError> skip(std::size_t n);
    tl::expected<void, IoError> seek(std::size_t offset);

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return data_.size() - offset_; }
    std::size_t size() const { return data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
};

// Little-endian decoding and encoding helpers for fixed buffers.
std::uint16_t load_u16le(const std::uint8_t* p);
std::uint32_t load_u32le(const std::uint8_t* p);
std::uint64_t load_u64le(const std::uint8_t* p);
void store_u32le(std::uint8_t* p, std::uint32_t value);
void store_u64le(std::uint8_t* p, std::uint64_t value);

}  // namespace zelk
