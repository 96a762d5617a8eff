/*
 * Edits version 0x200 archives in memory and describes the change between two of them as a splice
 * patch. guard_grf and append_to_grf both start from table_span, which finds the table and checks
 * its bounds before other code indexes the archive. append_to_grf leaves the old bytes where they
 * are, so the offsets in old records stay valid, and puts new blocks and a new table behind them.
 * splice_fields_of relies on that shape: it checks that one archive extends the other and takes
 * the added tail as the patch body, which encode_splice_patch serializes and write_splice_patch
 * stores.
 */
#include "lib/splice_builder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "base/byte_reader.h"
#include "base/hash.h"
#include "base/zlib_stream.h"
#include "lib/byte_writer.h"

namespace zelk::tools {

namespace {

constexpr std::size_t kHeaderSize = formats::kGrfHeaderSize;
// The field constants are byte offsets from the archive's start. The table offset stored in the
// header, like the offsets in the records, counts from the header's end instead.
constexpr std::size_t kKeyField = 16;
constexpr std::size_t kTableOffsetField = 30;
constexpr std::size_t kSeedField = 34;
constexpr std::size_t kFileCountField = 38;
// The header does not hold the plain record count but count + seed + this bias: 3 records with a
// seed of 5 are stored as 15.
constexpr std::uint32_t kCountBias = 7;
constexpr std::size_t kVersionField = 42;
constexpr std::string_view kGuardMark = "TFGZ";
// Any fixed pattern serves: what matters is that the stored table is no zlib stream.
constexpr std::uint8_t kGuardScramble = 0xA5;
// After a record's name and its NUL: compressed, aligned and real size, flags, offset.
constexpr std::size_t kRecordFields = 17;

// Where a version 0x200 archive image keeps its table, checked against its length.
struct TableSpan {
    std::size_t position = 0;  // of the two sizes
    std::uint32_t compressed_size = 0;
    std::uint32_t raw_size = 0;
    // The two sizes take 8 bytes before the stored table. A table offset of 100 with 50 compressed
    // bytes ends at kHeaderSize + 158.
    std::size_t end() const { return position + 8 + compressed_size; }
};

tl::expected<TableSpan, std::string> table_span(std::span<const std::uint8_t> archive) {
    if (archive.size() < kHeaderSize || load_u32le(archive.data() + kVersionField) != 0x200)
        return tl::unexpected(std::string("not a GRF 0x200 archive"));
    TableSpan table;
    // Widened before the addition, so with a 64-bit size_t an offset near 4 GiB does not wrap. The
    // bounds are then checked in two steps, since the sizes can be read only once their 8 bytes
    // are known to be inside the archive.
    table.position = std::size_t{load_u32le(archive.data() + kTableOffsetField)} + kHeaderSize;
    if (table.position + 8 > archive.size()) return tl::unexpected(std::string("table offset outside the archive"));
    table.compressed_size = load_u32le(archive.data() + table.position);
    table.raw_size = load_u32le(archive.data() + table.position + 4);
    if (table.end() > archive.size()) return tl::unexpected(std::string("table runs past the archive's end"));
    return table;
}

// Does no length check of its own; the caller must have passed the archive through table_span
// first, which guarantees a full header.
bool is_guarded(std::span<const std::uint8_t> archive) {
    return std::equal(kGuardMark.begin(), kGuardMark.end(), archive.begin() + kKeyField);
}

// Xor with a constant undoes itself, so the same call scrambles a table and restores it.
void scramble(std::span<std::uint8_t> bytes) {
    for (std::uint8_t& byte : bytes) byte ^= kGuardScramble;
}

// Only a failed open is reported here; an empty file gives an empty vector.
tl::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return tl::unexpected("cannot read " + path.string());
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Expects an archive that is not guarded yet: a second pass would restore the plain table while
// the mark stays in the key. Only the stored table is scrambled, not the two sizes before it, so
// table_span still works on the result. The archive's length does not change.
tl::expected<std::vector<std::uint8_t>, std::string> guard_grf(std::vector<std::uint8_t> archive) {
    auto table = table_span(archive);
    if (!table) return tl::unexpected(table.error());
    std::copy(kGuardMark.begin(), kGuardMark.end(), archive.begin() + kKeyField);
    scramble(std::span(archive).subspan(table->position + 8, table->compressed_size));
    return archive;
}

tl::expected<std::vector<std::uint8_t>, std::string> append_to_grf(std::span<const std::uint8_t> archive,
                                                                  const std::vector<GrfEntryInput>& entries) {
    auto table = table_span(archive);
    if (!table) return tl::unexpected(table.error());
    bool guarded = is_guarded(archive);
    // Works on a copy, so the old table goes into the output exactly as it was stored, scrambled
    // or not.
    std::vector<std::uint8_t> stored(archive.begin() + static_cast<std::ptrdiff_t>(table->position + 8),
                                     archive.begin() + static_cast<std::ptrdiff_t>(table->end()));
    if (guarded) scramble(stored);
    auto old_records = inflate_bounded(stored, table->raw_size, table->raw_size);
    if (!old_records) return tl::unexpected("cannot read the table: " + old_records.error().message);

    ByteWriter out;
    // Keeps the old table as unreferenced bytes and drops whatever follows it. The header is
    // copied too and patched at the end, once the new table's position and the count are known.
    out.bytes(archive.first(table->end()));
    // The old records stay, but for those an entry of the same name replaces.
    ByteWriter records;
    std::uint32_t count = 0;
    for (std::size_t position = 0; position < old_records->size();) {
        auto name_end = std::find(old_records->begin() + static_cast<std::ptrdiff_t>(position), old_records->end(), 0);
        // A record is its name, a NUL and 17 bytes of fields. A 5-byte name at position 0 gives a
        // record end of 5 + 1 + 17 = 23, which is also where the next record starts.
        std::size_t record_end = static_cast<std::size_t>(name_end - old_records->begin()) + 1 + kRecordFields;
        if (name_end == old_records->end() || record_end > old_records->size())
            return tl::unexpected(std::string("the table ends inside a record"));
        std::string name(old_records->begin() + static_cast<std::ptrdiff_t>(position), name_end);
        // Names are compared byte for byte, so a name differing in case does not replace the old
        // record. Two new entries of the same name are both written, as only old records are
        // filtered.
        bool replaced = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.name == name; });
        if (!replaced) {
            records.bytes(std::span(*old_records).subspan(position, record_end - position));
            ++count;
        }
        position = record_end;
    }
    for (const GrfEntryInput& entry : entries) {
        auto block = deflate_level6(entry.content);
        if (!block) return tl::unexpected("cannot deflate " + entry.name + ": " + block.error().message);
        // Checked before the narrowing cast below, which would otherwise cut the offset to its low
        // 32 bits.
        if (out.size() + block->size() > std::numeric_limits<std::uint32_t>::max())
            return tl::unexpected(std::string("GRF 0x200 offsets pass 4 GiB"));
        auto offset = static_cast<std::uint32_t>(out.size() - kHeaderSize);
        out.bytes(*block);
        records.text(entry.name);
        records.u8(0);
        // The compressed and the aligned size are equal because no padding is written after a
        // block.
        records.u32le(static_cast<std::uint32_t>(block->size()));
        records.u32le(static_cast<std::uint32_t>(block->size()));
        records.u32le(static_cast<std::uint32_t>(entry.content.size()));
        records.u8(entry.flags);
        records.u32le(offset);
        ++count;
    }
    auto new_table = deflate_level6(records.view());
    if (!new_table) return tl::unexpected("cannot deflate the table: " + new_table.error().message);
    // The table is scrambled after deflating, which keeps its length, so the size written below
    // holds for both forms.
    if (guarded) scramble(*new_table);
    auto table_offset = static_cast<std::uint32_t>(out.size() - kHeaderSize);
    out.u32le(static_cast<std::uint32_t>(new_table->size()));
    out.u32le(static_cast<std::uint32_t>(records.size()));
    out.bytes(*new_table);
    out.patch_u32le(kTableOffsetField, table_offset);
    out.patch_u32le(kFileCountField, count + load_u32le(archive.data() + kSeedField) + kCountBias);
    return out.take();
}

// The fields follow each other without padding, so the order of these calls is the format. With an
// 8-byte target name, the name fills bytes 10 to 17 and before_state starts at 18. An overridden
// length changes only the number written; the name and the body still go out whole.
std::vector<std::uint8_t> encode_splice_patch(const SpliceFields& fields) {
    ByteWriter out;
    out.bytes(fields.magic);
    out.u32le(fields.version);
    out.u16le(fields.name_length.value_or(static_cast<std::uint16_t>(fields.target_name.size())));
    out.text(fields.target_name);
    out.bytes(fields.before_state);
    out.bytes(fields.after_state);
    out.u64le(fields.truncate_offset);
    out.bytes(fields.new_header);
    out.u64le(fields.body_length.value_or(fields.body.size()));
    if (fields.body_sha256)
        out.bytes(*fields.body_sha256);
    else
        out.bytes(Digest::of(Digest::Algorithm::Sha256, fields.body));
    out.bytes(fields.body);
    return out.take();
}

tl::expected<SpliceFields, std::string> splice_fields_of(const std::filesystem::path& before,
                                                         const std::filesystem::path& after,
                                                         const std::string& target_name) {
    auto before_state = formats::grf_state_of(before);
    if (!before_state) return tl::unexpected(before.string() + ": " + before_state.error().to_string());
    auto after_state = formats::grf_state_of(after);
    if (!after_state) return tl::unexpected(after.string() + ": " + after_state.error().to_string());
    auto before_bytes = read_whole(before);
    if (!before_bytes) return tl::unexpected(before_bytes.error());
    auto after_bytes = read_whole(after);
    if (!after_bytes) return tl::unexpected(after_bytes.error());

    auto truncate_offset = static_cast<std::size_t>(before_state->table_end);
    std::size_t new_table = std::size_t{load_u32le(after_bytes->data() + kTableOffsetField)} + kHeaderSize;
    // The comparison skips the header, which may differ and travels in the patch as new_header.
    // The size check comes first so that std::equal does not read past a shorter after archive.
    bool keeps_before = after_bytes->size() >= truncate_offset &&
                        std::equal(before_bytes->begin() + kHeaderSize,
                                   before_bytes->begin() + static_cast<std::ptrdiff_t>(truncate_offset),
                                   after_bytes->begin() + kHeaderSize);
    // A new table in front of the cut would lie outside the body, so the patch could not carry it.
    if (!keeps_before || new_table < truncate_offset)
        return tl::unexpected(fmt::format("{} does not extend {} at its table end ({})", after.string(),
                                          before.string(), truncate_offset));

    SpliceFields fields;
    fields.target_name = target_name;
    fields.before_state = before_state->digest;
    fields.after_state = after_state->digest;
    fields.truncate_offset = truncate_offset;
    std::copy_n(after_bytes->begin(), kHeaderSize, fields.new_header.begin());
    // The body runs from the old table's end to the new table's end: new blocks, table sizes and
    // table. Bytes after the new table are left out.
    fields.body.assign(after_bytes->begin() + static_cast<std::ptrdiff_t>(truncate_offset),
                       after_bytes->begin() + static_cast<std::ptrdiff_t>(after_state->table_end));
    return fields;
}

tl::expected<void, std::string> write_splice_patch(const std::filesystem::path& before,
                                                   const std::filesystem::path& after,
                                                   const std::string& target_name, const std::filesystem::path& out) {
    auto fields = splice_fields_of(before, after, target_name);
    if (!fields) return tl::unexpected(fields.error());
    return write_bytes(out, encode_splice_patch(*fields));
}

}  // namespace zelk::tools
