/*
 * Computes the state of a GRF v0x200 archive: where its stored file table ends, and a SHA-256
 * digest over its header and that table. read_grf_state checks the header, the table's position,
 * its sizes and its end in that order, and only then allocates and hashes the table. The hashing
 * goes through SpliceStateHasher, which needs a fixed order of input: domain string, header,
 * sizes, table. A failed check or read returns early with an error, so no partial state reaches
 * the caller.
 */
#include "formats/splice_state.h"

#include <vector>

#include <fmt/format.h>

#include "base/byte_reader.h"
#include "base/hash.h"
#include "base/result.h"

namespace zelk::formats {

namespace {

// The compressed and raw sizes that open a stored table.
constexpr std::uint64_t kTableSizesLength = 8;

}  // namespace

FormatsResult<void> check_grf_header(GrfHeaderBytes header) {
    if (std::string_view(reinterpret_cast<const char*>(header.data()), kGrfMagic.size()) != kGrfMagic)
        return tl::unexpected(FormatsError::invalid_grf_header());
    std::uint32_t version = load_u32le(header.data() + kGrfVersionField);
    if (version != kGrfVersion200)
        return tl::unexpected(FormatsError::unsupported(
            fmt::format("splice patches only handle GRF v0x200 archives (this one is {:#x})", version)));
    return {};
}

SpliceStateHasher::SpliceStateHasher(GrfHeaderBytes header) : digest_(Digest::Algorithm::Sha256) {
    digest_.update(kSpliceStateDomain);
    digest_.update(header);
}

// The copy relies on SHA-256 giving 32 bytes, the size of SpliceDigest; a longer sum would write
// past out.
SpliceDigest SpliceStateHasher::finish() {
    std::vector<std::uint8_t> sum = digest_.finish();
    SpliceDigest out{};
    std::copy(sum.begin(), sum.end(), out.begin());
    return out;
}

SpliceDigest splice_state_digest(GrfHeaderBytes header, std::uint32_t compressed_size, std::uint32_t raw_size,
                                 std::span<const std::uint8_t> table) {
    std::uint8_t sizes[kTableSizesLength];
    // Rebuilds the eight bytes as the archive stores them, little-endian with the compressed size
    // first: sizes 16 and 32 give 10 00 00 00 20 00 00 00. Another order would change the digest.
    store_u32le(sizes, compressed_size);
    store_u32le(sizes + 4, raw_size);
    SpliceStateHasher hasher(header);
    hasher.update(sizes);
    hasher.update(table);
    return hasher.finish();
}

FormatsResult<GrfState> read_grf_state(const platform::PositionedFile& file) {
    std::uint64_t archive_length = ZELK_TRY(file.size());

    std::array<std::uint8_t, kGrfHeaderSize> header{};
    ZELK_TRY_VOID(file.read_exact_at(0, header));
    ZELK_TRY_VOID(check_grf_header(header));

    // u32 plus small constants: these sums cannot wrap in 64 bits.
    std::uint64_t table_position = std::uint64_t{load_u32le(header.data() + kGrfTablePositionField)} + kGrfHeaderSize;
    if (table_position + kTableSizesLength > archive_length)
        return tl::unexpected(FormatsError::custom(fmt::format(
            "GRF file table offset {} lies outside the archive ({} bytes)", table_position, archive_length)));

    std::uint8_t sizes[kTableSizesLength];
    ZELK_TRY_VOID(file.read_exact_at(table_position, sizes));
    std::uint32_t compressed_size = load_u32le(sizes);
    std::uint32_t raw_size = load_u32le(sizes + 4);
    // Zero is refused as well as anything above the cap; a size of exactly kMaxSpliceTableSize
    // passes.
    auto out_of_range = [](std::uint32_t size) { return size == 0 || size > kMaxSpliceTableSize; };
    if (out_of_range(compressed_size) || out_of_range(raw_size))
        return tl::unexpected(FormatsError::custom(fmt::format(
            "GRF file table sizes are out of range (compressed {}, raw {})", compressed_size, raw_size)));

    // Bytes after the table are allowed and stay out of the digest. With the table at 1000 and 300
    // compressed bytes the end is 1000 + 8 + 300 = 1308, so an archive of 1308 bytes passes and
    // one of 1307 fails.
    std::uint64_t table_end = table_position + kTableSizesLength + compressed_size;
    if (table_end > archive_length)
        return tl::unexpected(FormatsError::custom(fmt::format(
            "GRF file table runs past the end of the archive ({} > {} bytes) - the file is truncated", table_end,
            archive_length)));

    // Bounded by the cap above and by the archive's real length.
    std::vector<std::uint8_t> table(compressed_size);
    ZELK_TRY_VOID(file.read_exact_at(table_position + kTableSizesLength, table));
    return GrfState{table_end, splice_state_digest(header, compressed_size, raw_size, table)};
}

FormatsResult<GrfState> grf_state_of(const std::filesystem::path& path) {
    platform::PositionedFile file = ZELK_TRY(platform::PositionedFile::open_read(path));
    return read_grf_state(file);
}

std::string hex_digest(const SpliceDigest& digest) { return to_hex(digest); }

}  // namespace zelk::formats
