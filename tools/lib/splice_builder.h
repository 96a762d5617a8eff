#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/formats_error.h"
#include "formats/splice_state.h"

namespace zelk::tools {

// How an image's file table is stored: as every 0x200 archive stores it (zlib), or guarded,
// with a "TFGZ" key and table bytes scrambled so that no reader could decode them.
enum class TableForm { Plain, Guarded };

struct ImageEntry {
    std::string name;  // windows-1252 bytes as stored, '\' as separator
    std::vector<std::uint8_t> content;
};

// A version 0x200 archive held in memory, with the table records it was built from so
// that an "after" image can list the old entries again.
struct GrfImage {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> raw_table;
    TableForm form = TableForm::Plain;
    std::size_t entry_count = 0;
};

// An archive image: header, the entries' zlib blocks, then the stored table.
GrfImage make_grf_image(const std::vector<ImageEntry>& entries, TableForm form = TableForm::Plain);

// The image after a splice: everything of before up to its table's end kept as it is, then
// the new entries' blocks and a new table listing old and new entries; the header points
// at the new table. The old table stays behind as unused bytes.
GrfImage append_to_grf_image(const GrfImage& before, const std::vector<ImageEntry>& entries);

// Every field of a .zgp file, free to be made inconsistent by tests. body_length and
// body_sha256 default to the body's own.
struct SpliceFields {
    std::array<std::uint8_t, 4> magic{'Z', 'G', 'S', 'P'};
    std::uint32_t version = 1;
    std::string target_name;
    std::optional<std::uint16_t> name_length;
    formats::SpliceDigest before_state{};
    formats::SpliceDigest after_state{};
    std::uint64_t truncate_offset = 0;
    std::array<std::uint8_t, formats::kGrfHeaderSize> new_header{};
    std::optional<std::uint64_t> body_length;
    std::optional<formats::SpliceDigest> body_sha256;
    std::vector<std::uint8_t> body;
};

std::vector<std::uint8_t> encode_splice_patch(const SpliceFields& fields);

// The fields of the splice patch that turns before into after, taken from the two archive
// files. Fails when after does not keep before's bytes up to before's table end (a splice
// cannot express that) or when either file is not a readable 0x200 archive.
formats::FormatsResult<SpliceFields> splice_fields_of(const std::filesystem::path& before,
                                                      const std::filesystem::path& after,
                                                      const std::string& target_name);

// splice_fields_of, encoded and written to out.
formats::FormatsResult<void> write_splice_patch(const std::filesystem::path& before,
                                                const std::filesystem::path& after, const std::string& target_name,
                                                const std::filesystem::path& out);

}  // namespace zelk::tools
