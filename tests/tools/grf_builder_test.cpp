/*
 * Builds GRF archives in memory and checks them byte by byte against the layouts of versions 0x200
 * and 0x300. Both begin with a 46-byte header, followed by the file blocks and then a compressed
 * table with one record per file. Offsets in the header and in the records count from the end of
 * the header, which is why 46 is added throughout. Later tests write archives to disk and read
 * them back through the archive reader, so that builder and reader are held to the same format.
 */
#include "lib/grf_builder.h"

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/zlib_stream.h"
#include "formats/grf_reader.h"
#include "support/grf_contents.h"
#include "support/temp_dir.h"

namespace zelk::tools {
namespace {

// The limit of 1 << 20 bytes is far above what these small tables need. A failure is reported here
// and gives an empty vector, so the size checks in the callers stop the test before it reads any
// record.
std::vector<std::uint8_t> inflate_all(std::span<const std::uint8_t> stream) {
    auto inflated = inflate_bounded(stream, 1 << 20);
    EXPECT_TRUE(inflated.has_value());
    return inflated.value_or(std::vector<std::uint8_t>{});
}

std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(GrfBuilder, Writes0x200HeaderDataAndTable) {
    GrfBuilder builder;
    builder.add_file("data\\a.txt", "hello");
    GrfEntryInput padded;
    padded.name = "b";
    padded.content = {'x', 'y'};
    padded.storage = GrfStorage::Stored;
    padded.padding = 3;
    builder.add_entry(padded);
    auto bytes = builder.build();
    ASSERT_TRUE(bytes) << bytes.error();
    const auto& file = *bytes;

    // The length 16 is given because the signature has 15 characters and a zero byte, which a
    // plain C string comparison would lose.
    EXPECT_EQ(text_of(std::span(file).first(16)), std::string("Master of Magic\0", 16));
    // The default key is 1 to 14 in bytes 16 to 29; the table offset follows at 30.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(file[16 + i], i + 1);
    std::uint32_t table_offset = load_u32le(&file[30]);
    EXPECT_EQ(load_u32le(&file[34]), 0u);
    // Version 0x200 does not store the plain file count but count + seed + 7, here 2 + 0 + 7 = 9.
    EXPECT_EQ(load_u32le(&file[38]), 2u + 7u);
    EXPECT_EQ(load_u32le(&file[42]), 0x200u);

    // Compressing the same text again gives the length of the first block, and so the place where
    // the second one must begin.
    auto first_block = deflate_level6(test::bytes_of("hello"));
    ASSERT_TRUE(first_block);
    std::size_t second_offset = first_block->size();
    // The second block takes 2 content bytes and 3 zero bytes of padding, and the table follows
    // directly.
    EXPECT_EQ(table_offset, second_offset + 2 + 3);
    EXPECT_EQ(text_of(std::span(file).subspan(46 + second_offset, 5)), std::string("xy\0\0\0", 5));

    // Two words come before the table, its compressed and its raw size. The compressed stream must
    // then reach exactly to the end of the file.
    std::uint32_t compressed = load_u32le(&file[46 + table_offset]);
    std::uint32_t raw = load_u32le(&file[46 + table_offset + 4]);
    ASSERT_EQ(46 + table_offset + 8 + compressed, file.size());
    auto table = inflate_all(std::span(file).subspan(46 + table_offset + 8));
    ASSERT_EQ(table.size(), raw);
    // A record is the name, a zero byte and 17 more bytes: three 4-byte sizes, one flag byte and a
    // 4-byte offset. That makes 28 bytes for the first record and 19 for the second.
    ASSERT_EQ(raw, (10 + 1 + 17) + (1 + 1 + 17));
    EXPECT_EQ(text_of(std::span(table).first(11)), std::string("data\\a.txt\0", 11));
    EXPECT_EQ(load_u32le(&table[11]), first_block->size());
    // Without padding the aligned size equals the compressed size; for the second record they are
    // 2 and 5.
    EXPECT_EQ(load_u32le(&table[15]), first_block->size());
    EXPECT_EQ(load_u32le(&table[19]), 5u);
    EXPECT_EQ(table[23], 0x01);
    EXPECT_EQ(load_u32le(&table[24]), 0u);
    const std::uint8_t* second = &table[28];
    EXPECT_EQ(second[0], 'b');
    EXPECT_EQ(load_u32le(second + 2), 2u);
    EXPECT_EQ(load_u32le(second + 6), 5u);
    EXPECT_EQ(load_u32le(second + 10), 2u);
    EXPECT_EQ(load_u32le(second + 15), second_offset);
}

TEST(GrfBuilder, Writes0x300WithWideOffsetsAndReservedTableWord) {
    GrfBuilder builder(0x300);
    builder.add_file("a", "abc").add_file("b", "defg");
    auto bytes = builder.build();
    ASSERT_TRUE(bytes) << bytes.error();
    const auto& file = *bytes;
    // In 0x300 the offset is 8 bytes wide and also covers bytes 34 to 37, where 0x200 keeps the
    // seed. The count at 38 is therefore the plain number of files.
    std::uint64_t table_offset = load_u64le(&file[30]);
    EXPECT_EQ(load_u32le(&file[38]), 2u);
    EXPECT_EQ(load_u32le(&file[42]), 0x300u);
    // A zero word comes before the two table sizes, so the stream starts 12 bytes after the table
    // offset instead of 8.
    EXPECT_EQ(load_u32le(&file[46 + table_offset]), 0u);
    std::uint32_t compressed = load_u32le(&file[46 + table_offset + 4]);
    std::uint32_t raw = load_u32le(&file[46 + table_offset + 8]);
    ASSERT_EQ(46 + table_offset + 12 + compressed, file.size());
    auto table = inflate_all(std::span(file).subspan(46 + table_offset + 12));
    ASSERT_EQ(table.size(), raw);
    // The wider offset makes the fixed part 21 bytes. With a one-letter name and its zero byte, a
    // record takes 23.
    ASSERT_EQ(raw, 2u * (2 + 21));
    EXPECT_EQ(load_u32le(&table[2 + 8]), 3u);
    EXPECT_EQ(load_u64le(&table[2 + 13]), 0u);
    // The second block begins where the first ends, so its offset equals the first record's
    // compressed size.
    EXPECT_EQ(load_u64le(&table[23 + 2 + 13]), load_u32le(&table[2]));
}

// The sample 0x300 archive from another tool has the layout the builder writes.
TEST(GrfBuilder, Sample0x300ArchiveHasTheSameLayout) {
    ZELK_SKIP_WITHOUT_FIXTURES();
    auto file = test::read_file(test::fixture_path("grf/with-files-v300.grf"));
    std::uint64_t table_offset = load_u64le(&file[30]);
    EXPECT_EQ(load_u32le(&file[38]), 7u);
    EXPECT_EQ(load_u32le(&file[46 + table_offset]), 0u);
    std::uint32_t compressed = load_u32le(&file[46 + table_offset + 4]);
    ASSERT_EQ(46 + table_offset + 12 + compressed, file.size());
    auto table = inflate_all(std::span(file).subspan(46 + table_offset + 12));
    EXPECT_EQ(table.size(), load_u32le(&file[46 + table_offset + 8]));
    ASSERT_GE(table.size(), 7u + 21u);
    // The name "folder" and its zero byte take 7 bytes and the fixed part 21, which puts the next
    // name at byte 28.
    EXPECT_EQ(text_of(std::span(table).first(7)), std::string("folder\0", 7));
    EXPECT_EQ(text_of(std::span(table).subspan(7 + 21, 4)), std::string("raw\0", 4));
}

TEST(GrfBuilder, HeaderOverridesAndRefusedVersion) {
    GrfBuilder builder;
    builder.header().seed = 5;
    builder.header().key = {'T', 'F', 'G', 'Z'};
    builder.add_file("a", "1");
    auto bytes = builder.build();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(text_of(std::span(*bytes).subspan(16, 4)), "TFGZ");
    EXPECT_EQ(load_u32le(&(*bytes)[34]), 5u);
    // The seed enters the stored count: 1 file + seed 5 + 7 = 13.
    EXPECT_EQ(load_u32le(&(*bytes)[38]), 1u + 5u + 7u);

    // A count set by hand is written as it is, without seed or 7, which allows headers that
    // disagree with the table. The same builder can be built again after such a change.
    builder.header().file_count = 100;
    EXPECT_EQ(load_u32le(&builder.build().value()[38]), 100u);

    EXPECT_FALSE(GrfBuilder(0x103).build());
}

TEST(GrfBuilder, WriteReplacesTheFile) {
    test::TempDir dir;
    test::write_file(dir / "x.grf", std::string_view("old"));
    ASSERT_TRUE(GrfBuilder().write(dir / "x.grf"));
    auto written = test::read_file(dir / "x.grf");
    // A second empty builder must give the same bytes, so the output may not depend on anything
    // that changes between builds.
    EXPECT_EQ(written, GrfBuilder().build().value());
    EXPECT_FALSE(std::filesystem::exists(dir / "x.grf.building"));
}

TEST(GrfBuilder, BothVersionsReadBackThroughTheArchiveReader) {
    test::TempDir dir;
    for (std::uint32_t version : {0x200u, 0x300u}) {
        GrfBuilder builder(version);
        // The name goes in as the single Windows-1252 byte E9, and the reader gives it back as the
        // UTF-8 pair C3 A9.
        builder.add_file("data\\a.txt", "alpha").add_file("caf\xE9.txt", "bytes");
        builder.add_entry(GrfEntryInput{.name = "raw", .content = test::bytes_of("stored"), .storage = GrfStorage::Stored,
                                       .padding = 7});
        auto path = dir / "v.grf";
        ASSERT_TRUE(builder.write(path));
        auto archive = formats::open_grf(path);
        ASSERT_TRUE(archive) << archive.error().to_string();
        EXPECT_EQ(archive->version(), version);
        ASSERT_EQ(archive->entries().size(), 3u);
        const auto& raw = archive->entries().at("raw");
        EXPECT_EQ(raw.compressed_size, 6u);
        // The padding counts in the aligned size only: 6 + 7 = 13, while the other two sizes stay
        // 6.
        EXPECT_EQ(raw.aligned_size, 13u);
        EXPECT_EQ(raw.real_size, 6u);
        EXPECT_EQ(raw.flags, 0x01);
        auto contents = test::grf_contents(path);
        EXPECT_EQ(contents.at("raw").stored, test::bytes_of("stored"));
        EXPECT_EQ(test::grf_texts(path).at("data\\a.txt"), "alpha");
        EXPECT_EQ(test::grf_texts(path).at("caf\xC3\xA9.txt"), "bytes");
    }
}

TEST(GrfBuilder, EncodesWindows1252Names) {
    // The euro sign shows that this is Windows-1252 and not Latin-1: its three UTF-8 bytes become
    // 80. A character without a place in the code page gives nullopt instead of a substitute.
    EXPECT_EQ(encode_windows1252("caf\xC3\xA9 \xE2\x82\xAC"), std::optional<std::string>("caf\xE9 \x80"));
    EXPECT_EQ(encode_windows1252("\xC4\x80"), std::nullopt);
}

}  // namespace
}  // namespace zelk::tools
