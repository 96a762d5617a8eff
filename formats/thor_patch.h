#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/formats_error.h"

namespace zelk::formats {

// One entry of a THOR patch: a file to write (its inflated content) or a removal.
struct ThorEntry {
    std::string name;  // decoded from windows-1252
    bool removal = false;
    std::vector<std::uint8_t> data;  // empty for a removal
};

// A parsed THOR patch, every entry already inflated.
struct ThorPatch {
    bool merge = false;           // the merge byte was 1: the entries go into a GRF archive
    std::string target_grf_name;  // decoded; may be empty
    std::vector<ThorEntry> entries;  // in file order; names may repeat
};

// No single entry may inflate past what a GRF entry can hold, and no patch past `patch` in
// total nor past `per_file_byte` bytes for each byte of the patch file, whatever its headers
// claim: zlib expands no stream by more than that, so only records that share their
// compressed data could reach further, and no honest patch does.
struct ThorInflateLimits {
    std::uint64_t entry = 0xFFFF'FFFFull;
    std::uint64_t patch = 0x1'0000'0000ull;
    std::uint64_t per_file_byte = 1032;
};

// Reads the whole file and inflates every entry, the entries of a table side by side on
// `threads` threads (0: one per core) with the outcome of inflating them in order. Fails with Io (unreadable file, or a
// field, name or record cut short: "failed to fill whole buffer"), InvalidThorHeader
// (short or wrong magic, data or table past the end), Custom (unknown mode, an entry
// outside the file, a length other than the recorded one) or Decompression (a broken or
// truncated stream, or one past the inflate limits), checked in that order; of the entries,
// the first in table order that fails is reported.
FormatsResult<ThorPatch> parse_thor_patch(const std::filesystem::path& path, unsigned threads = 0);

// The same for a patch already in memory; tests lower the limits to reach them cheaply.
FormatsResult<ThorPatch> parse_thor_bytes(std::span<const std::uint8_t> file, ThorInflateLimits limits = {},
                                          unsigned threads = 0);

// Whether a name is the integrity file of the outside THOR tools ("data.integrity",
// ignoring ASCII case, without any folder).
bool is_integrity_file(std::string_view name);

}  // namespace zelk::formats
