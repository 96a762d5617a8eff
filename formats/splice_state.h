#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/hash.h"
#include "formats/formats_error.h"
#include "formats/grf_header.h"
#include "platform/positioned_file.h"

namespace zelk::formats {

// The 24 bytes that open every splice state digest. The operator's patch builder hashes the
// same bytes; changing them makes every published splice patch unusable.
inline constexpr std::string_view kSpliceStateDomain = "ZELK-GRF-SPLICE-STATE-v1";
static_assert(kSpliceStateDomain.size() == 24);

// Sizes of one version 0x200 table are capped here before anything is allocated for it.
inline constexpr std::uint32_t kMaxSpliceTableSize = 0x1000'0000;

using SpliceDigest = std::array<std::uint8_t, 32>;
using GrfHeaderBytes = std::span<const std::uint8_t, kGrfHeaderSize>;

// An archive's state: where its stored table ends and the digest of header and table.
struct GrfState {
    std::uint64_t table_end = 0;
    SpliceDigest digest{};
};

// Accepts a header that splice patches can handle: the "Master of Magic" magic (first 15
// bytes) and version 0x200. Fails with InvalidGrfHeader or Unsupported.
FormatsResult<void> check_grf_header(GrfHeaderBytes header);

// SHA-256 over the domain string, the header as stored, the two table sizes and the
// stored (compressed) table bytes.
SpliceDigest splice_state_digest(GrfHeaderBytes header, std::uint32_t compressed_size, std::uint32_t raw_size,
                                 std::span<const std::uint8_t> table);

// The state digest taken in pieces, for a table that is read as it streams past: the
// domain string and the header are fed on construction, then the stored sizes and table
// bytes in their order.
class SpliceStateHasher {
public:
    explicit SpliceStateHasher(GrfHeaderBytes header);
    void update(std::span<const std::uint8_t> stored_table_bytes) { digest_.update(stored_table_bytes); }
    SpliceDigest finish();

private:
    Digest digest_;
};

// Reads the state of an open version 0x200 archive (length from its metadata, reads at
// explicit positions). Fails with Io, the errors of check_grf_header, or Custom when the
// table lies outside the file.
FormatsResult<GrfState> read_grf_state(const platform::PositionedFile& file);

// read_grf_state on the file at path, opened for reading only.
FormatsResult<GrfState> grf_state_of(const std::filesystem::path& path);

// 64 lower-case hexadecimal digits.
std::string hex_digest(const SpliceDigest& digest);

}  // namespace zelk::formats
