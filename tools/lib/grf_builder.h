#pragma once

// Writes GRF archives for tests and demos. It lays the bytes out by hand, with its own
// constants, so that a fault in the archive reader cannot hide behind a shared struct.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace zelk::tools {

// How an entry's data block is formed from its content.
enum class GrfStorage {
    Deflated,  // a zlib stream (level 6) of `content`
    Stored,    // `content` itself, uncompressed (compressed size = real size)
    Given,     // the bytes of `block` exactly as given (sealed payloads, broken streams)
};

struct GrfEntryInput {
    // The name as the table stores it: windows-1252 bytes (ASCII names are themselves).
    std::string name{};
    std::vector<std::uint8_t> content{};
    GrfStorage storage = GrfStorage::Deflated;
    std::vector<std::uint8_t> block{};  // GrfStorage::Given only
    std::uint8_t flags = 0x01;
    // Bytes of zero padding after the data; aligned size = compressed size + padding.
    std::uint32_t padding = 0;
    // Overrides of the recorded numbers (the defaults are the true ones).
    std::optional<std::uint32_t> real_size{};
    std::optional<std::uint32_t> compressed_size{};
};

struct GrfHeaderInput {
    std::uint32_t version = 0x200;  // 0x200 or 0x300
    std::array<std::uint8_t, 14> key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    std::uint32_t seed = 0;  // 0x200 only
    // The recorded count; by default entries + seed + 7 (0x200) or entries (0x300).
    std::optional<std::uint32_t> file_count{};
};

// An archive described in memory, then written in one piece.
//
// 0x200: header (46 bytes: magic, key, u32 table offset from byte 46, u32 seed,
// u32 file count = entries + seed + 7, u32 version), the data blocks in the order the
// entries were added, then u32 compressed length, u32 raw length and the zlib table of
// records (name, NUL, u32 compressed, u32 aligned, u32 real, u8 flags, u32 offset).
//
// 0x300: the layout current archive editors write: u64 table offset at byte 30, u32
// entry count at byte 38, the table begins with a reserved u32 zero before the two
// lengths, and each record ends in a u64 offset.
class GrfBuilder {
public:
    GrfBuilder() = default;
    explicit GrfBuilder(std::uint32_t version) { header_.version = version; }

    GrfHeaderInput& header() { return header_; }

    // A deflated file entry (flags 0x01).
    GrfBuilder& add_file(std::string name, std::span<const std::uint8_t> content);
    GrfBuilder& add_file(std::string name, std::string_view content);
    GrfBuilder& add_entry(GrfEntryInput entry);

    const std::vector<GrfEntryInput>& entries() const { return entries_; }

    // The archive's bytes; fails with a text when a block cannot be deflated, the version is
    // not one this builder writes, or an offset passes the format's range.
    tl::expected<std::vector<std::uint8_t>, std::string> build() const;
    // Writes build() to path, replacing any file there.
    tl::expected<void, std::string> write(const std::filesystem::path& path) const;

private:
    GrfHeaderInput header_;
    std::vector<GrfEntryInput> entries_;
};

// The windows-1252 bytes of UTF-8 text, or nullopt when a character has no byte there.
std::optional<std::string> encode_windows1252(std::string_view text);

// Writes bytes to a file, replacing it (the builders' common last step).
tl::expected<void, std::string> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace zelk::tools
