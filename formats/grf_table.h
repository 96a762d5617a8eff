#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/formats_error.h"
#include "formats/grf_entry.h"

namespace zelk::formats {

// How the records of a compressed table end. 0x200 ends each record with a u32 offset.
// 0x300 uses the layout that current archive tools write and read, rather than a bare
// copy of the 0x200 table: a u64 offset closes each record, the header keeps a u64 table
// position at byte 30 and the entry count at 38, and the table begins with a reserved u32
// zero before its two lengths. Archives from those tools open here, archives written here
// open there, and a 0x300 archive may grow past 4 GiB.
enum class GrfRecordLayout { Offset32, Offset64 };

inline constexpr std::size_t kGrfRecordFieldsSize32 = 17;
inline constexpr std::size_t kGrfRecordFieldsSize64 = 21;

// The inflated table may not exceed this; real tables are a few megabytes.
inline constexpr std::size_t kGrfMaxTableSize = std::size_t{256} << 20;

// Parses inflated table records: a name up to NUL, then the fields. The table ends at the
// end of the bytes or at a record whose name is empty; a record cut short fails with the
// end-of-file error. A later record of the same name replaces the earlier one. With
// data_end given (0x300), an entry whose block reaches past it fails with InvalidFileEntry
// (folder records, which have no block, are exempt).
FormatsResult<GrfEntryMap> parse_table_records(std::span<const std::uint8_t> table, GrfRecordLayout layout,
                                               std::optional<std::uint64_t> data_end);

// One record to write: the stored (windows-1252) name bytes and the entry.
struct GrfTableRecord {
    std::string stored_name;
    GrfEntry entry;
};

// The raw table for records. A name that is empty or holds a NUL byte would end the table
// early and drop every later entry, so it fails with InvalidFileEntry; an offset that the
// layout cannot hold fails with "GRF offset overflow".
FormatsResult<std::vector<std::uint8_t>> encode_table_records(std::span<const GrfTableRecord> records,
                                                              GrfRecordLayout layout);

}  // namespace zelk::formats
