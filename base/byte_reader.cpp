#include "base/byte_reader.h"

namespace zelk {

// The load and store helpers check no bounds: the caller must provide as many bytes as the type is
// wide. Bytes 34 12 load as 0x1234.
std::uint16_t load_u16le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t load_u32le(const std::uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t load_u64le(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(load_u32le(p)) | (static_cast<std::uint64_t>(load_u32le(p + 4)) << 32);
}

void store_u32le(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void store_u64le(std::uint8_t* p, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

tl::expected<std::span<const std::uint8_t>, IoError> ByteReader::bytes(std::size_t n) {
    // Comparing with remaining() avoids computing offset_ + n, which could wrap for a huge n.
    // Asking for zero bytes succeeds even at the end.
    if (n > remaining()) return tl::unexpected(IoError::unexpected_eof());
    auto view = data_.subspan(offset_, n);
    offset_ += n;
    return view;
}

tl::expected<std::uint8_t, IoError> ByteReader::u8() {
    auto b = bytes(1);
    if (!b) return tl::unexpected(b.error());
    return (*b)[0];
}

tl::expected<std::uint16_t, IoError> ByteReader::u16le() {
    auto b = bytes(2);
    if (!b) return tl::unexpected(b.error());
    return load_u16le(b->data());
}

tl::expected<std::uint32_t, IoError> ByteReader::u32le() {
    auto b = bytes(4);
    if (!b) return tl::unexpected(b.error());
    return load_u32le(b->data());
}

tl::expected<std::uint64_t, IoError> ByteReader::u64le() {
    auto b = bytes(8);
    if (!b) return tl::unexpected(b.error());
    return load_u64le(b->data());
}

tl::expected<std::int32_t, IoError> ByteReader::i32le() {
    auto v = u32le();
    if (!v) return tl::unexpected(v.error());
    // The bit pattern is kept, so FF FF FF FF reads as -1.
    return static_cast<std::int32_t>(*v);
}

tl::expected<ByteReader, IoError> ByteReader::sub(std::size_t n) {
    auto b = bytes(n);
    if (!b) return tl::unexpected(b.error());
    // The new reader counts its offset from 0, so a seek in it is relative to these n bytes.
    return ByteReader(*b);
}

tl::expected<void, IoError> ByteReader::skip(std::size_t n) {
    auto b = bytes(n);
    if (!b) return tl::unexpected(b.error());
    return {};
}

tl::expected<void, IoError> ByteReader::seek(std::size_t offset) {
    // The end itself is a valid position; a read of one or more bytes from there then fails.
    if (offset > data_.size()) return tl::unexpected(IoError::unexpected_eof());
    offset_ = offset;
    return {};
}

}  // namespace zelk
