/*
 * Serialises a described GRF archive into one byte vector and puts it on disk. The build step
 * writes a header with placeholders, appends each entry's block while noting its offset, then
 * writes the deflated table and patches the header once the table's position is known. Both format
 * versions share this path and differ in offset width, the header fields and one extra word before
 * the table. File output goes through a temporary sibling that is renamed, and name encoding is a
 * separate helper that the builder itself does not call.
 */
#include "lib/grf_builder.h"

#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "base/text/utf8.h"
#include "base/text/windows1252.h"
#include "base/zlib_stream.h"
#include "lib/byte_writer.h"

namespace zelk::tools {

namespace {

// The explicit length keeps the trailing NUL, giving 16 bytes; with the 14-byte key after it, the
// table offset field lands at byte 30.
constexpr std::string_view kMagic{"Master of Magic\0", 16};
constexpr std::size_t kHeaderSize = 46;
constexpr std::size_t kTableOffsetField = 30;
constexpr std::size_t kCountField300 = 38;
constexpr std::uint32_t kCountBias = 7;

struct PlacedEntry {
    // Points into the builder's entries_, which stays unchanged while the const build() runs.
    const GrfEntryInput* input;
    std::vector<std::uint8_t> data;  // the block's data, before padding
    std::uint64_t offset;            // from byte 46
};

// Picks the bytes that go into the archive for one entry. Only the deflated form can fail in
// normal use; the final return is reached only by a value outside the enum.
tl::expected<std::vector<std::uint8_t>, std::string> block_data(const GrfEntryInput& entry) {
    switch (entry.storage) {
        case GrfStorage::Deflated: {
            auto deflated = deflate_level6(entry.content);
            if (!deflated) return tl::unexpected("cannot deflate " + entry.name + ": " + deflated.error().message);
            return std::move(*deflated);
        }
        case GrfStorage::Stored:
            return entry.content;
        case GrfStorage::Given:
            return entry.block;
    }
    return tl::unexpected(std::string("unknown storage"));
}

std::uint32_t narrow(std::size_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

GrfBuilder& GrfBuilder::add_file(std::string name, std::span<const std::uint8_t> content) {
    GrfEntryInput entry;
    entry.name = std::move(name);
    entry.content.assign(content.begin(), content.end());
    return add_entry(std::move(entry));
}

GrfBuilder& GrfBuilder::add_file(std::string name, std::string_view content) {
    return add_file(std::move(name), std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

// Entries are kept in call order and duplicate names are not merged, so each call yields its own
// block and record.
GrfBuilder& GrfBuilder::add_entry(GrfEntryInput entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

// Works in two passes: the blocks go out first because each table record needs the offset and
// stored length of its block. Overrides change only the recorded numbers, never the bytes written
// or the offsets computed from them.
tl::expected<std::vector<std::uint8_t>, std::string> GrfBuilder::build() const {
    const bool v300 = header_.version == 0x300;
    if (header_.version != 0x200 && !v300)
        return tl::unexpected(fmt::format("the builder writes GRF 0x200 and 0x300 only, not {:#x}", header_.version));

    ByteWriter out;
    out.text(kMagic);
    out.bytes(header_.key);
    out.zeros(8);  // table offset and seed (0x200) or the 64-bit table offset (0x300)
    out.u32le(0);  // file count, patched below
    out.u32le(header_.version);

    std::vector<PlacedEntry> placed;
    placed.reserve(entries_.size());
    for (const auto& entry : entries_) {
        auto data = block_data(entry);
        if (!data) return tl::unexpected(data.error());
        // Offsets count from the end of the header, so the first block has offset 0.
        std::uint64_t offset = out.size() - kHeaderSize;
        // Testing the end of the block, padding included, also guarantees that its start fits the
        // 32-bit field.
        if (!v300 && offset + data->size() + entry.padding > std::numeric_limits<std::uint32_t>::max())
            return tl::unexpected(std::string("GRF 0x200 offsets pass 4 GiB"));
        out.bytes(*data);
        out.zeros(entry.padding);
        placed.push_back(PlacedEntry{&entry, std::move(*data), offset});
    }

    ByteWriter table;
    for (const auto& entry : placed) {
        const auto& input = *entry.input;
        // The override wins when present; otherwise the length actually written is recorded,
        // without padding.
        std::uint32_t compressed = input.compressed_size.value_or(narrow(entry.data.size()));
        table.text(input.name);
        table.u8(0);
        table.u32le(compressed);
        // Uses the true data length even when compressed_size is overridden: 100 bytes with
        // padding 4 record 104.
        table.u32le(narrow(entry.data.size()) + input.padding);
        // A given block has no separate content to measure, so its own length stands in unless
        // real_size is set.
        table.u32le(input.real_size.value_or(narrow(input.storage == GrfStorage::Given ? entry.data.size()
                                                                                     : input.content.size())));
        table.u8(input.flags);
        if (v300)
            table.u64le(entry.offset);
        else
            table.u32le(static_cast<std::uint32_t>(entry.offset));
    }
    auto compressed_table = deflate_level6(table.view());
    if (!compressed_table) return tl::unexpected("cannot deflate the table: " + compressed_table.error().message);

    // Taken before the reserved word of 0x300 is written, so in that version the offset points at
    // the zero and not at the lengths.
    std::uint64_t table_offset = out.size() - kHeaderSize;
    if (!v300 && table_offset > std::numeric_limits<std::uint32_t>::max())
        return tl::unexpected(std::string("GRF 0x200 table offset passes 4 GiB"));
    if (v300) out.u32le(0);
    out.u32le(narrow(compressed_table->size()));
    out.u32le(narrow(table.size()));
    out.bytes(*compressed_table);

    auto count = narrow(entries_.size());
    if (v300) {
        out.patch_u64le(kTableOffsetField, table_offset);
        out.patch_u32le(kCountField300, header_.file_count.value_or(count));
    } else {
        out.patch_u32le(kTableOffsetField, static_cast<std::uint32_t>(table_offset));
        out.patch_u32le(kTableOffsetField + 4, header_.seed);
        // Two entries with seed 5 record 2 + 5 + 7 = 14. An explicit file_count is stored as it
        // is, without seed or bias.
        out.patch_u32le(kTableOffsetField + 8, header_.file_count.value_or(count + header_.seed + kCountBias));
    }
    return out.take();
}

tl::expected<void, std::string> GrfBuilder::write(const std::filesystem::path& path) const {
    auto bytes = build();
    if (!bytes) return tl::unexpected(bytes.error());
    return write_bytes(path, *bytes);
}

// Converts one code point at a time; next_code_point must move position forward, as nothing else
// in the loop does. A single failing character rejects the whole text, and empty text gives an
// empty string, not nullopt.
std::optional<std::string> encode_windows1252(std::string_view text) {
    std::string out;
    std::size_t position = 0;
    while (position < text.size()) {
        auto code_point = text::next_code_point(text, position);
        if (!code_point) return std::nullopt;
        auto byte = text::windows1252_byte(*code_point);
        if (!byte) return std::nullopt;
        out.push_back(static_cast<char>(*byte));
    }
    return out;
}

tl::expected<void, std::string> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // The temporary lies in the same folder, so the rename stays on one file system and the old
    // file remains in place until the new bytes are complete.
    auto temporary = path;
    temporary += ".building";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Flushing before the check brings out write errors that would otherwise surface only when
        // the stream closes.
        file.flush();
        if (!file) return tl::unexpected("cannot write " + temporary.string());
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        // Reusing error here loses nothing, as the message below is made from the paths alone.
        std::filesystem::remove(temporary, error);
        return tl::unexpected("cannot move " + temporary.string() + " to " + path.string());
    }
    return {};
}

}  // namespace zelk::tools
