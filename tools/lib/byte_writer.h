/*
 * Builds binary data in memory field by field. The fixed-width integer writers go through
 * append_le, and the rest append straight to the same vector. A field whose value is known only
 * later is first written as a placeholder and then overwritten through a patch method, which never
 * grows the buffer.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zelk::tools {

// Appends little-endian fields to a growing buffer; the builders' counterpart of ByteReader.
class ByteWriter {
public:
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16le(std::uint16_t value) { append_le(value, 2); }
    void u32le(std::uint32_t value) { append_le(value, 4); }
    // The cast keeps the bit pattern, so -1 is written as four FF bytes.
    void i32le(std::int32_t value) { append_le(static_cast<std::uint32_t>(value), 4); }
    void u64le(std::uint64_t value) { append_le(value, 8); }
    void bytes(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    void text(std::string_view data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    void zeros(std::size_t count) { bytes_.resize(bytes_.size() + count, 0); }
    // Overwrites four bytes already written at position.
    void patch_u32le(std::size_t position, std::uint32_t value) {
        // All four bytes must already exist, since the index is not checked.
        for (int i = 0; i < 4; ++i) bytes_[position + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void patch_u64le(std::size_t position, std::uint64_t value) {
        for (int i = 0; i < 8; ++i) bytes_[position + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }

    std::size_t size() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& view() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    void append_le(std::uint64_t value, int width) {
        // Lowest byte first: 0x200 at width 4 becomes 00 02 00 00.
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace zelk::tools
