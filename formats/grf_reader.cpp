#include "formats/grf_reader.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/byte_reader.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "base/text/windows1252.h"
#include "base/zlib_stream.h"
#include "formats/grf_header.h"
#include "formats/grf_table.h"

namespace zelk::formats {

namespace {

constexpr std::string_view kTarget = log::targets::grf;
constexpr std::size_t kLegacyRecordFieldsSize = 17;
// zlib cannot expand input by more than about this factor; a declared length beyond it is
// not believed when presizing.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

struct TableBlock {
    std::vector<std::uint8_t> compressed;
    std::uint32_t compressed_size = 0;
    std::uint32_t declared_size = 0;
    std::uint64_t data_position = 0;
};

// Reads the lengths of the compressed table at position: an optional reserved prefix, u32
// compressed length K, u32 inflated length R.
FormatsResult<TableBlock> read_table_lengths(const platform::PositionedFile& file, std::uint64_t file_size,
                                             std::uint64_t position, bool reserved_prefix) {
    std::size_t prefix_size = reserved_prefix ? 12 : 8;
    if (position > file_size || file_size - position < prefix_size) return tl::unexpected(IoError::unexpected_eof());
    std::array<std::uint8_t, 12> prefix{};
    ZELK_TRY_VOID(file.read_exact_at(position, std::span(prefix.data(), prefix_size)));
    const std::uint8_t* lengths = prefix.data();
    if (reserved_prefix) {
        // Another 0x300 layout would put something else here; reading it as ours would misplace the table.
        if (load_u32le(prefix.data()) != 0) return tl::unexpected(FormatsError::invalid_file_entry());
        lengths += 4;
    }
    TableBlock block;
    block.compressed_size = load_u32le(lengths);
    block.declared_size = load_u32le(lengths + 4);
    block.data_position = position + prefix_size;
    return block;
}

// Reads the K compressed bytes after the lengths, checked against the file's length first.
FormatsResult<void> read_table_bytes(const platform::PositionedFile& file, std::uint64_t file_size, TableBlock& block) {
    if (block.compressed_size > file_size - block.data_position) return tl::unexpected(IoError::unexpected_eof());
    block.compressed.resize(block.compressed_size);
    ZELK_TRY_VOID(file.read_exact_at(block.data_position, block.compressed));
    return {};
}

std::size_t presize_hint(const TableBlock& block) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>({block.declared_size, block.compressed.size() * kDeflateMaxRatio, kGrfMaxTableSize}));
}

FormatsResult<GrfEntryMap> read_table_200(const platform::PositionedFile& file, std::span<const std::uint8_t> header,
                                          std::uint64_t file_size) {
    std::uint32_t table_offset = load_u32le(header.data() + kGrfTablePositionField);
    std::uint32_t seed = load_u32le(header.data() + kGrfSeedField);
    std::uint32_t file_count = load_u32le(header.data() + kGrfCountField);
    if (file_size <= kGrfHeaderSize) return GrfEntryMap{};
    std::int64_t expected = std::int64_t{file_count} - std::int64_t{seed} - kGrfCountBias;
    auto block = ZELK_TRY(read_table_lengths(file, file_size, std::uint64_t{table_offset} + kGrfHeaderSize, false));
    log::info(kTarget, "Reading GRF 0x200 - file_count: {}, table_offset: {}, table_size: {}, compressed_size: {}",
              file_count, table_offset, block.declared_size, block.compressed_size);
    ZELK_TRY_VOID(read_table_bytes(file, file_size, block));
    auto table = inflate_bounded(block.compressed, kGrfMaxTableSize, presize_hint(block));
    if (!table) return tl::unexpected(IoError::custom(IoError::Kind::InvalidData, table.error().message));
    auto entries = ZELK_TRY(parse_table_records(*table, GrfRecordLayout::Offset32, std::nullopt));
    if (expected < 0 || static_cast<std::uint64_t>(expected) != entries.size())
        log::warn(kTarget,
                  "GRF header declares {} entries (count {} - seed {} - {}) but the table holds {}. This archive is "
                  "malformed for the game client \u2014 re-saving it with this build will correct the header.",
                  expected, file_count, seed, kGrfCountBias, entries.size());
    return entries;
}

FormatsResult<GrfEntryMap> read_table_300(const platform::PositionedFile& file, std::span<const std::uint8_t> header,
                                          std::uint64_t file_size) {
    std::uint64_t table_offset = load_u64le(header.data() + kGrfTablePositionField);
    if (table_offset > file_size) return tl::unexpected(IoError::unexpected_eof());
    auto block = ZELK_TRY(read_table_lengths(file, file_size, table_offset + kGrfHeaderSize, true));
    ZELK_TRY_VOID(read_table_bytes(file, file_size, block));
    auto table = inflate_bounded(block.compressed, kGrfMaxTableSize, presize_hint(block));
    if (!table) return tl::unexpected(FormatsError::decompression(table.error().message));
    // A table of another layout would still inflate; its length and records would not fit.
    if (table->size() != block.declared_size) return tl::unexpected(FormatsError::invalid_file_entry());
    return parse_table_records(*table, GrfRecordLayout::Offset64, table_offset);
}

FormatsResult<GrfEntryMap> read_table_legacy(const platform::PositionedFile& file, std::span<const std::uint8_t> header,
                                             std::uint64_t file_size) {
    std::uint32_t count = load_u32le(header.data() + kGrfTablePositionField);
    GrfEntryMap entries;
    std::uint64_t position = kGrfHeaderSize;
    std::vector<std::uint8_t> record;
    for (std::uint32_t index = 0; index < count; ++index) {
        std::array<std::uint8_t, 4> length_field{};
        ZELK_TRY_VOID(file.read_exact_at(position, length_field));
        position += length_field.size();
        std::uint64_t name_length = load_u32le(length_field.data());
        if (position > file_size || name_length + kLegacyRecordFieldsSize > file_size - position)
            return tl::unexpected(IoError::unexpected_eof());
        record.resize(static_cast<std::size_t>(name_length) + kLegacyRecordFieldsSize);
        ZELK_TRY_VOID(file.read_exact_at(position, record));
        position += record.size();
        const std::uint8_t* fields = record.data() + name_length;
        GrfEntry entry;
        entry.compressed_size = load_u32le(fields);
        entry.aligned_size = load_u32le(fields + 4);
        entry.real_size = load_u32le(fields + 8);
        entry.flags = fields[12];
        entry.offset = load_u32le(fields + 13);
        entries.insert_or_assign(
            decode_entry_name(std::string_view(reinterpret_cast<const char*>(record.data()), name_length)), entry);
    }
    return entries;
}

}  // namespace

FormatsResult<GrfEntryMap> read_file_table(const platform::PositionedFile& file, std::uint32_t version) {
    auto file_size = ZELK_TRY(file.size());
    std::array<std::uint8_t, kGrfHeaderSize> header{};
    ZELK_TRY_VOID(file.read_exact_at(0, header));
    switch (version) {
    case kGrfVersion101:
    case kGrfVersion102:
    case kGrfVersion103: return read_table_legacy(file, header, file_size);
    case kGrfVersion200: return read_table_200(file, header, file_size);
    case kGrfVersion300: return read_table_300(file, header, file_size);
    default: return tl::unexpected(FormatsError::invalid_grf_version(version));
    }
}

FormatsResult<GrfArchive> open_grf(const std::filesystem::path& path) {
    auto file = ZELK_TRY(platform::PositionedFile::open_read(path));
    std::array<std::uint8_t, kGrfHeaderSize> header{};
    // The magic is judged on its own 16 bytes, so a short file that is no archive at all
    // says so rather than reporting its length.
    auto magic = std::span(header).first(kGrfMagic.size() + 1);
    ZELK_TRY_VOID(file.read_exact_at(0, magic));
    if (std::string_view(reinterpret_cast<const char*>(header.data()), kGrfMagic.size()) != kGrfMagic)
        return tl::unexpected(FormatsError::invalid_grf_header());
    ZELK_TRY_VOID(file.read_exact_at(magic.size(), std::span(header).subspan(magic.size())));
    std::uint32_t version = load_u32le(header.data() + kGrfVersionField);
    std::string_view key(reinterpret_cast<const char*>(header.data() + kGrfKeyPosition), kGrfKeySize);
    if (version == kGrfVersion200 && key.starts_with(kGuardedKeyPrefix))
        return tl::unexpected(FormatsError::unsupported(fmt::format(
            "{} has an encrypted file table (ZelkGuard, hidden file names). It can only be patched with a .zgp "
            "splice patch built by the operator's tools",
            path.string())));
    switch (version) {
    case kGrfVersion101:
    case kGrfVersion102:
    case kGrfVersion103:
    case kGrfVersion200:
    case kGrfVersion300: break;
    default: return tl::unexpected(FormatsError::invalid_grf_version(version));
    }
    auto entries = ZELK_TRY(read_file_table(file, version));
    return GrfArchive(path, version, std::move(entries), std::make_shared<const platform::PositionedFile>(std::move(file)));
}

FormatsResult<GrfArchive> create_grf(const std::filesystem::path& path) {
    auto file = ZELK_TRY(platform::PositionedFile::create_new(path));
    auto header = encode_grf_header(kGrfVersion200, 0, 0);
    if (auto written = file.write_all_at(0, header); !written) {
        // The file was made just now, exclusively: a creation that failed leaves nothing.
        { platform::PositionedFile closed = std::move(file); }
        (void)platform::delete_file(path);
        return tl::unexpected(std::move(written.error()));
    }
    return GrfArchive(path, kGrfVersion200, {}, std::make_shared<const platform::PositionedFile>(std::move(file)));
}

}  // namespace zelk::formats
