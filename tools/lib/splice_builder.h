#pragma once

// Builds .zgp splice patches and the archives around them for tests, demos and operators:
// an "after" archive that keeps a version 0x200 archive's bytes up to its table's end and
// appends new entry data and a new table there, a guarded (TFGZ) form of an archive, and
// the patch that turns one archive state into the other.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "formats/splice_state.h"
#include "lib/grf_builder.h"

namespace zelk::tools {

// The guarded form of a version 0x200 archive: its key begins with "TFGZ" and its stored
// table is scrambled, so no reader can decode it, as with the operator's enciphered tables.
tl::expected<std::vector<std::uint8_t>, std::string> guard_grf(std::vector<std::uint8_t> archive);

// The archive after a splice: the bytes of archive up to its table's end as they are, then
// the blocks of entries and a new table listing the old records (but those an entry of the
// same name replaces) and the new ones; the header points at the new table, counts its
// records and keeps its other fields. A guarded archive stays guarded.
tl::expected<std::vector<std::uint8_t>, std::string> append_to_grf(std::span<const std::uint8_t> archive,
                                                                  const std::vector<GrfEntryInput>& entries);

// Every field of a .zgp file, free to be made inconsistent by tests. name_length,
// body_length and body_sha256 default to the true values.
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

// The fields of the patch that turns the archive at before into the one at after (target
// name as given). Fails when either is not a readable 0x200 archive, or when after does not
// keep before's bytes up to before's table end with its new table behind that point.
tl::expected<SpliceFields, std::string> splice_fields_of(const std::filesystem::path& before,
                                                         const std::filesystem::path& after,
                                                         const std::string& target_name);

// splice_fields_of, encoded and written to out.
tl::expected<void, std::string> write_splice_patch(const std::filesystem::path& before,
                                                   const std::filesystem::path& after,
                                                   const std::string& target_name, const std::filesystem::path& out);

}  // namespace zelk::tools
