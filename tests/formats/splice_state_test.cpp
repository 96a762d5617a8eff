#include "formats/splice_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/hash.h"
#include "support/temp_dir.h"
#include "lib/grf_builder.h"

namespace zelk::formats {
namespace {

// Uses EXPECT because a fatal ASSERT returns without a value, which a function with a result
// cannot do.
std::vector<std::uint8_t> two_entry_archive() {
    auto bytes = tools::GrfBuilder().add_file("data\\a.txt", "alpha alpha alpha").add_file("data\\b.txt", "beta").build();
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes.value_or(std::vector<std::uint8_t>{});
}

std::string state_error(const std::filesystem::path& path) {
    auto state = grf_state_of(path);
    return state ? "ok" : state.error().to_string();
}

// The stored offset is relative to the end of the 46-byte header, hence the addition.
std::size_t table_position_of(const std::vector<std::uint8_t>& image) { return load_u32le(image.data() + 30) + 46; }

TEST(SpliceStateTest, DigestIsTheDomainStringHeaderSizesAndStoredTable) {
    // The operator's builder hashes exactly these bytes; this pins the contract.
    test::TempDir dir;
    auto image = two_entry_archive();
    test::write_file(dir / "data.grf", image);
    std::size_t table = table_position_of(image);
    // The order matters: the domain string, the 46 header bytes, then the table with its two size
    // words. The string is 24 bytes, so the fixed share is 24 + 46 + 8 = 78, the number expected
    // at the end of this test.
    std::vector<std::uint8_t> input = test::bytes_of("ZELK-GRF-SPLICE-STATE-v1");
    input.insert(input.end(), image.begin(), image.begin() + 46);
    // Copying to the end of the image is right only because the builder puts nothing after the
    // table.
    input.insert(input.end(), image.begin() + static_cast<std::ptrdiff_t>(table), image.end());

    auto state = grf_state_of(dir / "data.grf");
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_EQ(hex_digest(state->digest), sha256_hex(input));
    EXPECT_EQ(state->table_end, image.size());
    EXPECT_EQ(input.size(), 78 + load_u32le(image.data() + table));
}

TEST(SpliceStateTest, ExactOneShortAndTrailingArchives) {
    test::TempDir dir;
    auto image = two_entry_archive();
    test::write_file(dir / "exact.grf", image);
    auto exact = grf_state_of(dir / "exact.grf");
    ASSERT_TRUE(exact);

    auto trailing = image;
    trailing.insert(trailing.end(), {1, 2, 3});
    test::write_file(dir / "trailing.grf", trailing);
    auto with_trailing = grf_state_of(dir / "trailing.grf");
    ASSERT_TRUE(with_trailing);
    // Bytes after the table belong neither to the digest nor to table_end, so an archive with
    // leftovers has the same state as the exact one.
    EXPECT_EQ(with_trailing->digest, exact->digest);
    EXPECT_EQ(with_trailing->table_end, exact->table_end);

    auto short_image = image;
    short_image.pop_back();
    test::write_file(dir / "short.grf", short_image);
    // The table needs the whole image while the file holds one byte less, and the message gives
    // both numbers.
    EXPECT_EQ(state_error(dir / "short.grf"),
              fmt::format("GRF file table runs past the end of the archive ({} > {} bytes) - the file is truncated",
                          image.size(), image.size() - 1));
}

TEST(SpliceStateTest, DigestCoversHeaderAndTableButNotEntryData) {
    test::TempDir dir;
    auto image = two_entry_archive();
    test::write_file(dir / "base.grf", image);
    auto base = *grf_state_of(dir / "base.grf");

    // Changes one byte of a fresh copy, so the cases do not add up. A state must still come back:
    // these header values and the packed table are hashed without being judged.
    auto digest_after = [&](std::size_t position, std::uint8_t value) {
        auto changed = image;
        changed[position] = value;
        test::write_file(dir / "changed.grf", changed);
        auto state = grf_state_of(dir / "changed.grf");
        EXPECT_TRUE(state) << state.error().to_string();
        return state ? state->digest : SpliceDigest{};
    };
    EXPECT_NE(digest_after(34, 1), base.digest);                       // seed
    EXPECT_NE(digest_after(38, image[38] + 1), base.digest);          // file count
    EXPECT_NE(digest_after(17, 0x77), base.digest);                    // key
    EXPECT_NE(digest_after(image.size() - 1, image.back() ^ 1), base.digest);  // stored table
    // Byte 46 is the first after the header, where entry data begins. The state alone therefore
    // cannot reveal damaged file contents.
    EXPECT_EQ(digest_after(46, image[46] ^ 0xFF), base.digest);       // entry data
}

TEST(SpliceStateTest, RefusedArchives) {
    test::TempDir dir;
    auto image = two_entry_archive();
    auto with = [&](auto change) {
        auto copy = image;
        change(copy);
        test::write_file(dir / "case.grf", copy);
        return state_error(dir / "case.grf");
    };
    // One byte short of a full header.
    EXPECT_EQ(with([](auto& b) { b.resize(45); }), "IO error: failed to fill whole buffer");
    // Index 14 is the last letter of the 15-character "Master of Magic".
    EXPECT_EQ(with([](auto& b) { b[14] = 'X'; }), "Invalid GRF header");
    EXPECT_EQ(with([](auto& b) { b[15] = 'X'; }), "ok");  // the terminating zero is not examined
    EXPECT_EQ(with([](auto& b) { store_u32le(b.data() + 42, 0x103); }),
              "Unsupported operation: splice patches only handle GRF v0x200 archives (this one is 0x103)");
    // The sum needs 64 bits: 4294967295 + 46 is 4294967341, while 32-bit arithmetic would wrap to
    // 45 and seem to lie inside the file.
    EXPECT_EQ(with([](auto& b) { store_u32le(b.data() + 30, 0xFFFFFFFF); }),
              fmt::format("GRF file table offset {} lies outside the archive ({} bytes)", 0xFFFFFFFFull + 46,
                          image.size()));
    // A table offset whose eight size bytes are the archive's last bytes is still inside.
    EXPECT_EQ(with([&](auto& b) { store_u32le(b.data() + 30, static_cast<std::uint32_t>(b.size() - 54)); }),
              fmt::format("GRF file table sizes are out of range (compressed {}, raw {})",
                          load_u32le(image.data() + image.size() - 8), load_u32le(image.data() + image.size() - 4)));
    std::size_t table = table_position_of(image);
    std::uint32_t compressed = load_u32le(image.data() + table);
    std::uint32_t raw = load_u32le(image.data() + table + 4);
    // A compressed size of zero is refused as out of range, not treated as an empty table.
    EXPECT_EQ(with([&](auto& b) { store_u32le(b.data() + table, 0); }),
              fmt::format("GRF file table sizes are out of range (compressed 0, raw {})", raw));
    EXPECT_EQ(with([&](auto& b) { store_u32le(b.data() + table + 4, 0x10000001); }),
              fmt::format("GRF file table sizes are out of range (compressed {}, raw 268435457)", compressed));
}

TEST(SpliceStateTest, EmptyTableIsOutOfRange) {
    test::TempDir dir;
    test::write_file(dir / "empty.grf", *tools::GrfBuilder().build());
    // Only the start and end of the message are compared, so the test does not depend on how many
    // bytes an empty table compresses to.
    EXPECT_EQ(state_error(dir / "empty.grf").rfind("GRF file table sizes are out of range (compressed ", 0), 0u);
    EXPECT_NE(state_error(dir / "empty.grf").find(", raw 0)"), std::string::npos);
}

TEST(SpliceStateTest, ArchivesFromOtherTools) {
    ZELK_SKIP_WITHOUT_FIXTURES();
    auto v200 = grf_state_of(test::fixture_path("grf/with-files.grf"));
    ASSERT_TRUE(v200) << v200.error().to_string();
    EXPECT_EQ(v200->table_end, std::filesystem::file_size(test::fixture_path("grf/with-files.grf")));
    EXPECT_EQ(state_error(test::fixture_path("grf/with-files-v300.grf")),
              "Unsupported operation: splice patches only handle GRF v0x200 archives (this one is 0x300)");
    const auto missing = grf_state_of("/nonexistent/data.grf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().io()->kind(), IoError::Kind::NotFound);
}

TEST(SpliceStateTest, HexDigest) {
    EXPECT_EQ(hex_digest(SpliceDigest{}), std::string(64, '0'));
    SpliceDigest digest{};
    digest[0] = 0xAB;
    digest[1] = 0x01;
    digest[31] = 0xFF;
    std::string hex = hex_digest(digest);
    EXPECT_EQ(hex.substr(0, 4), "ab01");
    // Characters 60 to 63 are bytes 30 and 31. Each byte gives two lowercase digits and keeps its
    // leading zero.
    EXPECT_EQ(hex.substr(60), "00ff");
}

}  // namespace
}  // namespace zelk::formats
