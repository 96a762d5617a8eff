#pragma once

// Writes ZELK patch archives for tests and demos, byte by byte with its own constants:
// a 64-byte header ("ZELK", u32 version, u32 entry count, 52 reserved zero bytes), the
// records (u8 name length, name, MD5, u32 stored size, u32 original size, u64 data offset,
// u8 target length, target name, and in version 2 a flags byte, bit 0 = sealed), then the
// stored bytes of every entry in record order.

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

struct ZelkEntryInput {
    std::string name{};  // UTF-8 bytes as stored
    // The file's content, or for a sealed entry the opaque payload stored as it is.
    std::vector<std::uint8_t> content{};
    bool sealed = false;
    std::optional<std::string> target_name{};
    // Overrides of what the record says (the defaults are the true values).
    std::optional<std::uint8_t> flags{};  // version 2; default 0x01 when sealed, else 0x00
    std::optional<std::vector<std::uint8_t>> stored{};  // default: zlib of content, or content when sealed
    std::optional<std::array<std::uint8_t, 16>> md5{};
    std::optional<std::uint32_t> stored_size{};
    std::optional<std::uint32_t> original_size{};  // default: content length (sealed: required)
    std::optional<std::uint64_t> data_offset{};
};

class ZelkBuilder {
public:
    explicit ZelkBuilder(std::uint32_t version = 2) : version_(version) {}

    ZelkBuilder& entry_count(std::uint32_t value) { entry_count_ = value; return *this; }
    ZelkBuilder& add_file(std::string name, std::span<const std::uint8_t> content, std::optional<std::string> target = {});
    ZelkBuilder& add_file(std::string name, std::string_view content, std::optional<std::string> target = {});
    // A sealed payload (version 2) standing for a file of original_size bytes.
    ZelkBuilder& add_sealed(std::string name, std::span<const std::uint8_t> payload, std::uint32_t original_size,
                            std::optional<std::string> target = {});
    ZelkBuilder& add_entry(ZelkEntryInput entry);

    // Fails with a text when a name passes 255 bytes, a sealed entry has no original size or
    // is asked of a version without flags, or a stream cannot be made.
    tl::expected<std::vector<std::uint8_t>, std::string> build() const;
    tl::expected<void, std::string> write(const std::filesystem::path& path) const;

private:
    std::uint32_t version_;
    std::optional<std::uint32_t> entry_count_{};
    std::vector<ZelkEntryInput> entries_{};
};

}  // namespace zelk::tools
