/*
 * Converts between the inflated bytes of a GRF file table and entries in memory, in both record
 * layouts. Parsing walks the bytes record by record and keys a map by the decoded name; encoding
 * appends the records to one buffer in the order given. Either direction returns an error instead
 * of a partial result.
 */
#include "formats/grf_table.h"

#include <algorithm>
#include <limits>

#include "base/byte_reader.h"
#include "base/result.h"
#include "base/text/windows1252.h"

namespace zelk::formats {

FormatsResult<GrfEntryMap> parse_table_records(std::span<const std::uint8_t> table, GrfRecordLayout layout,
                                               std::optional<std::uint64_t> data_end) {
    GrfEntryMap entries;
    ByteReader reader(table);
    while (reader.remaining() > 0) {
        auto rest = table.subspan(reader.offset());
        auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        std::size_t name_length = static_cast<std::size_t>(nul - rest.begin());
        if (name_length == 0) break;
        // With no NUL left, name_length covers the whole rest, so the skip of name_length + 1
        // below would go one byte past the end.
        if (nul == rest.end()) return tl::unexpected(IoError::unexpected_eof());
        std::string_view stored(reinterpret_cast<const char*>(rest.data()), name_length);
        ZELK_TRY_VOID(reader.skip(name_length + 1));
        GrfEntry entry;
        auto fields_size = layout == GrfRecordLayout::Offset64 ? kGrfRecordFieldsSize64 : kGrfRecordFieldsSize32;
        // This single check lets the reads below be dereferenced untested: 4 + 4 + 4 + 1 bytes
        // plus an offset of 4 or 8 make 17 or 21.
        if (reader.remaining() < fields_size) return tl::unexpected(IoError::unexpected_eof());
        entry.compressed_size = *reader.u32le();
        entry.aligned_size = *reader.u32le();
        entry.real_size = *reader.u32le();
        entry.flags = *reader.u8();
        entry.offset = layout == GrfRecordLayout::Offset64 ? *reader.u64le() : *reader.u32le();
        // Comparing the offset first keeps the subtraction from wrapping. With data_end 1000 and
        // offset 900, an aligned size of 100 passes and 101 fails.
        if (data_end && !is_directory_record(entry) && (entry.offset > *data_end || entry.aligned_size > *data_end - entry.offset))
            return tl::unexpected(FormatsError::invalid_file_entry());
        entries.insert_or_assign(decode_entry_name(stored), entry);
    }
    return entries;
}

FormatsResult<std::vector<std::uint8_t>> encode_table_records(std::span<const GrfTableRecord> records,
                                                              GrfRecordLayout layout) {
    std::vector<std::uint8_t> table;
    for (const auto& record : records) {
        if (record.stored_name.empty() || record.stored_name.find('\0') != std::string::npos)
            return tl::unexpected(FormatsError::invalid_file_entry());
        // Makes the narrowing cast of the offset below lossless: 4294967295 is the last value
        // accepted.
        if (layout == GrfRecordLayout::Offset32 && record.entry.offset > std::numeric_limits<std::uint32_t>::max())
            return tl::unexpected(FormatsError::custom("GRF offset overflow"));
        table.insert(table.end(), record.stored_name.begin(), record.stored_name.end());
        // Byte 0 stays zero and is the NUL that ends the name, so every field sits one byte later
        // than its place in the record.
        std::uint8_t fields[kGrfRecordFieldsSize64 + 1] = {0};
        store_u32le(fields + 1, record.entry.compressed_size);
        store_u32le(fields + 5, record.entry.aligned_size);
        store_u32le(fields + 9, record.entry.real_size);
        fields[13] = record.entry.flags;
        std::size_t fields_size = kGrfRecordFieldsSize32;
        if (layout == GrfRecordLayout::Offset64) {
            store_u64le(fields + 14, record.entry.offset);
            fields_size = kGrfRecordFieldsSize64;
        } else {
            store_u32le(fields + 14, static_cast<std::uint32_t>(record.entry.offset));
        }
        // Offset32 appends 18 bytes here, so a 5-byte name makes a 23-byte record. No closing
        // record follows the last one; the parser stops when the bytes run out.
        table.insert(table.end(), fields, fields + 1 + fields_size);
    }
    return table;
}

}  // namespace zelk::formats
