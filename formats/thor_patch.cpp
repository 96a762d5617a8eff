/*
 * Turns the bytes of a THOR patch into a ThorPatch whose entries are already inflated.
 * parse_thor_bytes checks magic and mode, reads the target name and leaves one ByteReader just
 * behind it, from which parse_single_entry or parse_table carries on. A table takes two phases:
 * read_records notes where each stream lies, then inflate_in_order runs the streams on several
 * threads. An InflateBudget made from the file's length bounds the output. The records keep views
 * into the file's bytes, which must stay in place until the inflating is done.
 */
#include "formats/thor_patch.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/byte_reader.h"
#include "base/result.h"
#include "base/text/ascii.h"
#include "base/text/windows1252.h"
#include "base/zlib_stream.h"
#include "formats/ordered_inflate.h"
#include "platform/whole_file.h"

namespace zelk::formats {

namespace {

constexpr std::string_view kMagic = "ASSF (C) 2007 Aeomin DEV";
// Offsets count from the start of the file. The magic fills bytes 0 to 23, so the merge byte
// directly follows it.
constexpr std::size_t kMergeByte = 24;
constexpr std::size_t kModeField = 29;
constexpr std::size_t kTargetLengthField = 31;
constexpr std::uint16_t kModeSingle = 0x0021;
constexpr std::uint16_t kModeTable = 0x0030;
constexpr std::uint8_t kRemovalFlag = 0x01;

std::string name_of(std::span<const std::uint8_t> bytes) {
    return decode_entry_name(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

FormatsError decompression(std::optional<std::string_view> name, std::string_view text) {
    if (!name) return FormatsError::decompression(std::string(text));
    return FormatsError::decompression(fmt::format("{}: {}", *name, text));
}

// What the patch may inflate to in total; every entry and the table draw on it.
class InflateBudget {
public:
    // With the default limits a 1,000-byte patch may inflate to 1,032,000 bytes. From 4,161,791
    // bytes of file on, the fixed 4 GiB limit is the smaller one.
    InflateBudget(ThorInflateLimits limits, std::size_t file_length)
        : limits_(limits), total_(std::min(limits.patch, limits.per_file_byte * file_length)) {}

    std::uint64_t total() const { return total_; }

    // Inflates one stream within the allowance. `name` is the entry (none for the table; an
    // entry's name may be empty); `declared` the size its record gives (0: unchecked, capped
    // at what a GRF entry can hold).
    FormatsResult<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> stream,
                                                     std::optional<std::string_view> name, std::uint32_t declared,
                                                     const InflateAllowance& allowance) const {
        std::uint64_t entry_cap = declared != 0 ? declared : limits_.entry;
        // The tighter limit wins, and which one it was decides the error below. With 500 declared
        // and 200 bytes left the cap is 200 and the total is blamed; with 1,000 left the cap is
        // 500 and the recorded size is blamed.
        std::uint64_t cap = std::min(entry_cap, allowance.total_left);
        auto inflated = inflate_bounded(stream, static_cast<std::size_t>(cap), declared, TrailingBytes::Ignore,
                                        allowance.room);
        if (!inflated) {
            const auto& error = inflated.error();
            if (error.kind == ZlibError::Kind::TooLarge && cap < entry_cap)
                return tl::unexpected(
                    decompression(name, fmt::format("the patch inflates to more than {} bytes in total", total_)));
            // The true length is unknown once the cap is passed, so cap + 1 is reported: 501 for a
            // declared 500. The table passes 0 as declared, so name is set wherever it is
            // dereferenced here and below.
            if (error.kind == ZlibError::Kind::TooLarge && declared != 0)
                return tl::unexpected(FormatsError::custom(fmt::format(
                    "THOR entry '{}' unpacked to {} bytes, header says {}", *name, cap + 1, declared)));
            return tl::unexpected(decompression(name, error.message));
        }
        if (declared != 0 && inflated->size() != declared)
            return tl::unexpected(FormatsError::custom(fmt::format("THOR entry '{}' unpacked to {} bytes, header says {}",
                                                                   *name, inflated->size(), declared)));
        return std::move(*inflated);
    }

private:
    ThorInflateLimits limits_;
    std::uint64_t total_;
};

// Expects the reader just past the target name. The stream has no recorded offset: it starts right
// after the entry's own name.
FormatsResult<ThorEntry> parse_single_entry(std::span<const std::uint8_t> file, ByteReader& reader,
                                            const InflateBudget& budget) {
    ZELK_TRY_VOID(reader.skip(1));
    std::int32_t compressed_size = ZELK_TRY(reader.i32le());
    ZELK_TRY_VOID(reader.skip(4));
    std::uint8_t name_length = ZELK_TRY(reader.u8());
    ThorEntry entry;
    entry.name = name_of(ZELK_TRY(reader.bytes(name_length)));

    std::uint64_t begin = reader.offset();
    // A negative size counts as zero, so -5 gives an entry without data instead of a huge length
    // after the cast.
    std::uint64_t length = compressed_size > 0 ? static_cast<std::uint64_t>(compressed_size) : 0;
    if (begin + length > file.size()) return tl::unexpected(FormatsError::invalid_thor_header());
    // zlib refuses an empty input, yet an empty range plainly stands for an empty file.
    if (length == 0) return entry;
    // Passing 0 as declared turns the size comparison off, leaving only the entry limit and the
    // total.
    entry.data = ZELK_TRY(budget.inflate(file.subspan(begin, length), entry.name, 0, {budget.total(), nullptr}));
    return entry;
}

// One record of the table, its stream not yet inflated.
struct TableRecord {
    ThorEntry entry;
    std::span<const std::uint8_t> stream;
    std::uint32_t size = 0;
};

// The records up to the table's end or terminator; a record that cannot be read ends them
// with its error, which counts only when no entry before it fails to inflate.
struct TableRecords {
    std::vector<TableRecord> records;
    std::optional<FormatsError> error;
};

FormatsResult<TableRecord> read_record(std::span<const std::uint8_t> file, ByteReader& records,
                                       std::uint8_t name_length) {
    TableRecord record;
    record.entry.name = name_of(ZELK_TRY(records.bytes(name_length)));
    std::uint8_t flags = ZELK_TRY(records.u8());
    // A removal record ends with its flags byte; reading an offset and sizes for it would eat into
    // the next record.
    if (flags & kRemovalFlag) {
        record.entry.removal = true;
        return record;
    }
    std::uint32_t data_offset = ZELK_TRY(records.u32le());
    std::uint32_t compressed_size = ZELK_TRY(records.u32le());
    record.size = ZELK_TRY(records.u32le());
    // Summed in 64 bits: offset 0xFFFFFFFF plus size 1 would wrap to 0 in 32 bits and pass the
    // check.
    std::uint64_t end = std::uint64_t{data_offset} + compressed_size;
    if (end > file.size())
        return tl::unexpected(FormatsError::custom(fmt::format("THOR entry '{}' points outside the archive ({}..{} of {} bytes)",
                                                               record.entry.name, data_offset, end, file.size())));
    record.stream = file.subspan(data_offset, compressed_size);
    return record;
}

TableRecords read_records(std::span<const std::uint8_t> file, std::span<const std::uint8_t> table) {
    TableRecords read;
    ByteReader records(table);
    while (records.remaining() > 0) {
        // Cannot fail, as the loop has seen at least one byte left. A zero length ends the table
        // and whatever follows it is ignored.
        std::uint8_t name_length = *records.u8();
        if (name_length == 0) break;
        auto record = read_record(file, records, name_length);
        // The records read so far are kept beside the error, because parse_table must inflate them
        // to learn which failure comes first.
        if (!record) {
            read.error = std::move(record.error());
            break;
        }
        read.records.push_back(std::move(*record));
    }
    return read;
}

FormatsResult<std::vector<ThorEntry>> parse_table(std::span<const std::uint8_t> file, ByteReader& reader,
                                                  const InflateBudget& budget, unsigned threads) {
    std::uint32_t table_size = ZELK_TRY(reader.u32le());
    std::uint32_t table_offset = ZELK_TRY(reader.u32le());
    if (std::uint64_t{table_offset} + table_size > file.size())
        return tl::unexpected(FormatsError::invalid_thor_header());
    auto table = ZELK_TRY(budget.inflate(file.subspan(table_offset, table_size), std::nullopt, 0,
                                         {budget.total(), nullptr}));
    TableRecords read = read_records(file, table);

    // The table has already used part of the total: with 1,032,000 allowed and a 2,000-byte table,
    // the entries share 1,030,000. The subtraction cannot wrap, since the table was inflated under
    // the same total.
    auto inflated = inflate_in_order(read.records.size(), budget.total() - table.size(), threads,
                                     [&](std::size_t index, const InflateAllowance& allowance)
                                         -> FormatsResult<std::vector<std::uint8_t>> {
                                         const TableRecord& record = read.records[index];
                                         // An empty output keeps outputs and records aligned; the
                                         // loop below pairs them by index.
                                         if (record.entry.removal) return std::vector<std::uint8_t>{};
                                         return budget.inflate(record.stream, record.entry.name, record.size, allowance);
                                     });
    // This error goes first because the records in the list all stand before the unreadable one.
    if (inflated.error) return tl::unexpected(std::move(*inflated.error));
    if (read.error) return tl::unexpected(std::move(*read.error));
    std::vector<ThorEntry> entries;
    entries.reserve(read.records.size());
    for (std::size_t index = 0; index < read.records.size(); ++index) {
        entries.push_back(std::move(read.records[index].entry));
        entries.back().data = std::move(inflated.outputs[index]);
    }
    return entries;
}

}  // namespace

FormatsResult<ThorPatch> parse_thor_patch(const std::filesystem::path& path, unsigned threads) {
    auto file = ZELK_TRY(platform::read_whole_file(path));
    return parse_thor_bytes(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), {}, threads);
}

FormatsResult<ThorPatch> parse_thor_bytes(std::span<const std::uint8_t> file, ThorInflateLimits limits,
                                          unsigned threads) {
    if (file.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), file.begin()))
        return tl::unexpected(FormatsError::invalid_thor_header());
    // Reaching offset 31 covers the merge byte and both mode bytes, which are read by plain
    // indexing. A file of exactly 31 bytes passes here and fails at the target length instead.
    if (file.size() < kTargetLengthField) return tl::unexpected(FormatsError(IoError::unexpected_eof()));
    std::uint16_t mode = load_u16le(&file[kModeField]);
    if (mode != kModeSingle && mode != kModeTable)
        return tl::unexpected(FormatsError::custom(fmt::format("Unsupported THOR mode: {:#x}", mode)));

    ByteReader reader(file);
    ZELK_TRY_VOID(reader.seek(kTargetLengthField));
    std::uint8_t target_length = ZELK_TRY(reader.u8());
    ThorPatch patch;
    patch.merge = file[kMergeByte] == 1;
    patch.target_grf_name = name_of(ZELK_TRY(reader.bytes(target_length)));

    InflateBudget budget(limits, file.size());
    if (mode == kModeSingle) {
        patch.entries.push_back(ZELK_TRY(parse_single_entry(file, reader, budget)));
    } else {
        patch.entries = ZELK_TRY(parse_table(file, reader, budget, threads));
    }
    return patch;
}

bool is_integrity_file(std::string_view name) {
    // The full name has 14 characters, so one with a folder in front is already too long.
    return name.size() == 14 && text::ascii_iequals(name, "data.integrity");
}

}  // namespace zelk::formats
