#pragma once

// Writes THOR patches for tests and demos, byte by byte with its own constants.
//
// Header: the 24-byte magic, the merge byte, u32 file count, u16 mode, u8 target length and
// the target name. Single-entry mode (0x21) follows with a reserved byte, i32 compressed
// size, four reserved bytes, u8 name length, the name and the zlib stream. Table mode
// (0x30) follows with u32 table size and u32 table offset; the builder puts the entries'
// streams right after the header and the zlib table of records after them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace zelk::tools {

struct ThorEntryInput {
    // The name as the patch stores it: windows-1252 bytes (ASCII names are themselves).
    std::string name{};
    bool removal = false;
    std::vector<std::uint8_t> content{};
    // The record's flags byte; by default 0x01 for a removal and 0x00 for a file.
    std::optional<std::uint8_t> flags{};
    // The stored stream; by default the zlib stream (level 6) of `content`.
    std::optional<std::vector<std::uint8_t>> stream{};
    // The recorded inflated size; by default the length of `content` (0 means unchecked).
    std::optional<std::uint32_t> size{};
    // Overrides of the recorded position and length of the stream.
    std::optional<std::uint32_t> data_offset{};
    std::optional<std::int64_t> compressed_size{};  // single-entry mode stores it signed
};

inline constexpr std::uint16_t kThorSingleMode = 0x0021;
inline constexpr std::uint16_t kThorTableMode = 0x0030;

class ThorBuilder {
public:
    // Merge into the GRF named `target` (empty: the client's default archive) ...
    static ThorBuilder merging(std::string target = {});
    // ... or write into the client folder.
    static ThorBuilder client_folder();

    ThorBuilder& mode(std::uint16_t value) { mode_ = value; return *this; }
    ThorBuilder& merge_byte(std::uint8_t value) { merge_byte_ = value; return *this; }
    ThorBuilder& target(std::string name) { target_ = std::move(name); return *this; }
    ThorBuilder& file_count(std::uint32_t value) { file_count_ = value; return *this; }
    // Whether a zero name length ends the table (the reader also stops at the table's end).
    ThorBuilder& table_terminator(bool value) { table_terminator_ = value; return *this; }
    // Bytes appended to the raw table after the terminator.
    ThorBuilder& table_tail(std::vector<std::uint8_t> bytes) { table_tail_ = std::move(bytes); return *this; }
    // A stored table stream used instead of the deflated records.
    ThorBuilder& table_stream(std::vector<std::uint8_t> bytes) { table_stream_ = std::move(bytes); return *this; }
    // Overrides of the recorded table position and length.
    ThorBuilder& table_offset(std::uint32_t value) { table_offset_ = value; return *this; }
    ThorBuilder& table_size(std::uint32_t value) { table_size_ = value; return *this; }

    ThorBuilder& add_file(std::string name, std::span<const std::uint8_t> content);
    ThorBuilder& add_file(std::string name, std::string_view content);
    ThorBuilder& add_removal(std::string name);
    ThorBuilder& add_entry(ThorEntryInput entry);

    // The patch's bytes. Single-entry mode writes the first entry (and needs one); any
    // other mode value is written with the table layout.
    tl::expected<std::vector<std::uint8_t>, std::string> build() const;
    tl::expected<void, std::string> write(const std::filesystem::path& path) const;

private:
    std::uint8_t merge_byte_ = 1;
    std::string target_{};
    std::uint16_t mode_ = kThorTableMode;
    std::optional<std::uint32_t> file_count_{};
    bool table_terminator_ = true;
    std::vector<std::uint8_t> table_tail_{};
    std::optional<std::vector<std::uint8_t>> table_stream_{};
    std::optional<std::uint32_t> table_offset_{};
    std::optional<std::uint32_t> table_size_{};
    std::vector<ThorEntryInput> entries_;
};

}  // namespace zelk::tools
