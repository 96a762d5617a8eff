/*
 * Feeds the GRF reader small archives built in memory and checks the entries, the errors and the
 * log lines that come back. Most cases build a valid archive, overwrite bytes at a known position
 * and open the result through a temporary file. The positions follow from a 46-byte header, with
 * offsets in the archive counted from its end. The tests cover the 0x200 and 0x300 tables, the
 * older length-prefixed records, cut-off files and name lookup.
 */
#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/log.h"
#include "base/zlib_stream.h"
#include "formats/grf_reader.h"
#include "lib/byte_writer.h"
#include "lib/grf_builder.h"
#include "support/temp_dir.h"

namespace zelk::formats {
namespace {

using test::TempDir;

constexpr std::string_view kTarget = "zelk_formats::grf";

// A fatal gtest assertion cannot be used in a function that returns a value. A failed build is
// therefore recorded as a test failure and yields an empty vector.
std::vector<std::uint8_t> build(const tools::GrfBuilder& builder) {
    auto bytes = builder.build();
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// A 0x200 archive with no data and the given raw (inflated) table bytes.
std::vector<std::uint8_t> archive_200_with_table(std::span<const std::uint8_t> raw_table, std::uint32_t count_field) {
    // Fields go out in header order: 16 bytes of magic, 14 key bytes, table offset, seed, count
    // and version, 46 bytes in all. Table offset 0 puts the table directly after the header.
    tools::ByteWriter out;
    out.text(std::string_view("Master of Magic\0", 16));
    for (std::uint8_t i = 1; i <= 14; ++i) out.u8(i);
    out.u32le(0);
    out.u32le(0);
    // This is the stored count, not the number of entries: the reader subtracts the seed and 7
    // from it. With seed 0, one entry needs 8 here.
    out.u32le(count_field);
    out.u32le(0x200);
    auto compressed = *deflate_level6(raw_table);
    out.u32le(static_cast<std::uint32_t>(compressed.size()));
    out.u32le(static_cast<std::uint32_t>(raw_table.size()));
    out.bytes(compressed);
    return out.take();
}

// Writes a NUL-terminated name and 17 bytes of fields: compressed, aligned and real size, one
// flags byte and the offset. All three sizes are equal, as these tests read only the table and not
// the data.
void record(tools::ByteWriter& table, std::string_view name, std::uint32_t size, std::uint32_t offset) {
    table.text(name);
    table.u8(0);
    table.u32le(size);
    table.u32le(size);
    table.u32le(size);
    table.u8(1);
    table.u32le(offset);
}

// Each call writes to the same path, so a later variant within a test takes the place of the
// earlier one.
FormatsResult<GrfArchive> open_bytes(const TempDir& dir, const std::vector<std::uint8_t>& bytes) {
    test::write_file(dir / "a.grf", bytes);
    return open_grf(dir / "a.grf");
}

TEST(GrfReader, ReadsBothFixturesWithTheirDirectoryRawAndDesEntries) {
    ZELK_SKIP_WITHOUT_FIXTURES();
    for (const char* name : {"grf/with-files.grf", "grf/with-files-v300.grf"}) {
        SCOPED_TRACE(name);
        auto archive = open_grf(test::fixture_path(name));
        ASSERT_TRUE(archive) << archive.error().to_string();
        const auto& entries = archive->entries();
        ASSERT_EQ(entries.size(), 7u);
        // GrfEntry lists compressed size, aligned size, real size, flags and offset. An entry of
        // 361 compressed bytes takes up 368, the next multiple of 8, while "corrupted" has an
        // aligned size below its compressed size and is still read as it stands.
        EXPECT_EQ(entries.at("folder"), (GrfEntry{0, 0, 0, 0, 0}));
        EXPECT_EQ(entries.at("raw"), (GrfEntry{74, 74, 74, 1, 0}));
        EXPECT_EQ(entries.at("corrupted"), (GrfEntry{132, 123, 20, 3, 34}));
        EXPECT_EQ(entries.at("compressed"), (GrfEntry{16, 16, 74, 1, 74}));
        EXPECT_EQ(entries.at("big-compressed-des-full"), (GrfEntry{361, 368, 658, 3, 122}));
    }
    EXPECT_EQ(open_grf(test::fixture_path("grf/with-files-v300.grf"))->version(), 0x300u);
}

TEST(GrfReader, CreatedArchiveIsTheExact46HeaderBytesAndReopensEmptyWithoutWarning) {
    TempDir dir;
    auto created = create_grf(dir / "new.grf");
    ASSERT_TRUE(created);
    // After the magic and the key bytes 1 to 14 come table offset 0, seed 0, count 7 for no
    // entries, and version 0x200 in little-endian order. No table follows, and the reader has to
    // accept that.
    const std::vector<std::uint8_t> expected = {
        'M', 'a', 's', 't', 'e', 'r', ' ', 'o', 'f', ' ', 'M', 'a', 'g', 'i', 'c', 0,    1,    2,    3, 4, 5, 6, 7,
        8,   9,   10,  11,  12,  13,  14,  0,   0,   0,   0,   0,   0,   0,   0,   7,   0,   0,   0,    0, 2, 0, 0};
    EXPECT_EQ(test::read_file(dir / "new.grf"), expected);
    log::Capture capture;
    auto reopened = open_grf(dir / "new.grf");
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->entries().empty());
    EXPECT_EQ(reopened->version(), 0x200u);
    EXPECT_TRUE(capture.messages(log::Level::Warn, kTarget).empty());
    // Never truncates a file that is there.
    auto again = create_grf(dir / "new.grf");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().io()->kind(), IoError::Kind::AlreadyExists);
}

TEST(GrfReader, HeaderChecks) {
    TempDir dir;
    auto valid = build(tools::GrfBuilder().add_file("data\\a.txt", "hello"));

    auto not_nul = valid;
    // Byte 15 is the NUL after the 15 letters of the magic. It is read but not compared.
    not_nul[15] = 'X';
    EXPECT_TRUE(open_bytes(dir, not_nul));

    auto bad_magic = valid;
    bad_magic[0] = 'm';
    EXPECT_EQ(open_bytes(dir, bad_magic).error().to_string(), "Invalid GRF header");

    auto bad_version = valid;
    // The version is the last header field, at bytes 42 to 45.
    store_u32le(bad_version.data() + 42, 0x301);
    EXPECT_EQ(open_bytes(dir, bad_version).error().to_string(), "Invalid GRF version: 0x301");

    // 45 bytes cut off only the last byte of the version.
    EXPECT_EQ(open_bytes(dir, std::vector<std::uint8_t>(valid.begin(), valid.begin() + 45)).error().to_string(),
              "IO error: failed to fill whole buffer");
    // The magic is judged before the rest of the header is read.
    EXPECT_EQ(open_bytes(dir, std::vector<std::uint8_t>(bad_magic.begin(), bad_magic.begin() + 20)).error().to_string(),
              "Invalid GRF header");
    // All 15 letters are there, but the magic is read as 16 bytes, so this is a short read and not
    // a bad header.
    EXPECT_EQ(open_bytes(dir, std::vector<std::uint8_t>(valid.begin(), valid.begin() + 15)).error().to_string(),
              "IO error: failed to fill whole buffer");
}

TEST(GrfReader, GuardedKeyRefusesA200ArchiveButNotA300One) {
    TempDir dir;
    tools::GrfBuilder guarded;
    guarded.add_file("a.txt", "x");
    // Four of the 14 key bytes are enough to bring about the refusal; the rest of the key stays as
    // the builder set it.
    std::copy_n("TFGZ", 4, guarded.header().key.begin());
    auto refused = open_bytes(dir, build(guarded));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), FormatsError::Kind::Unsupported);
    EXPECT_EQ(refused.error().to_string(),
              "Unsupported operation: " + (dir / "a.grf").string() +
                  " has an encrypted file table (ZelkGuard, hidden file names). It can only be patched with a .zgp "
                  "splice patch built by the operator's tools");

    // Key and content stay the same, so the version alone decides that this archive opens.
    guarded.header().version = 0x300;
    auto read = open_bytes(dir, build(guarded));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_TRUE(read->entries().contains("a.txt"));
}

TEST(GrfReader, DuplicateRecordsKeepTheLaterOneAndTheCountWarningCountsDistinctNames) {
    TempDir dir;
    tools::ByteWriter table;
    record(table, "a", 1, 0);
    record(table, "b", 2, 1);
    record(table, "a", 3, 3);
    log::Capture capture;
    // The count declares 10 - 0 - 7 = 3 entries. The map holds 2, since the second "a" replaces
    // the first, and that difference sets off the warning although three records were read.
    auto archive = open_bytes(dir, archive_200_with_table(table.view(), 3 + 7));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->entries().size(), 2u);
    EXPECT_EQ(archive->entries().at("a").compressed_size, 3u);
    EXPECT_EQ(capture.messages(log::Level::Warn, kTarget),
              std::vector<std::string>{"GRF header declares 3 entries (count 10 - seed 0 - 7) but the table holds 2. "
                                       "This archive is malformed for the game client \u2014 re-saving it with this "
                                       "build will correct the header."});
    // table_size is the inflated length: each record takes 1 + 1 + 17 = 19 bytes, so three make
    // 57. The compressed length is found by deflating the same bytes again.
    EXPECT_EQ(capture.messages(log::Level::Info, kTarget).at(0),
              "Reading GRF 0x200 - file_count: 10, table_offset: 0, table_size: " + std::to_string(table.size()) +
                  ", compressed_size: " + std::to_string(*deflate_level6(table.view()).map([](auto v) { return v.size(); })));
}

TEST(GrfReader, SeedAboveCountGivesANegativeExpectedCount) {
    TempDir dir;
    auto bytes = build(tools::GrfBuilder().add_file("a", "x"));
    // 8 - 20 - 7 is -19, so the sum has to be done in signed numbers; in 32 unsigned bits it would
    // wrap to 4294967277. A wrong count only warns, and the archive still opens.
    store_u32le(bytes.data() + 34, 20);
    store_u32le(bytes.data() + 38, 8);
    log::Capture capture;
    ASSERT_TRUE(open_bytes(dir, bytes));
    auto warnings = capture.messages(log::Level::Warn, kTarget);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("GRF header declares -19 entries (count 8 - seed 20 - 7)")) << warnings[0];
}

TEST(GrfReader, TableEndsAtANulStartedRecordAndFailsOnANameWithoutNul) {
    TempDir dir;
    tools::ByteWriter ended;
    record(ended, "a", 1, 0);
    // A record that begins with NUL has an empty name, which marks the end of the table. The bytes
    // after it could not be parsed as a record, so reading on would fail.
    ended.u8(0);
    ended.text("garbage that is never parsed");
    auto archive = open_bytes(dir, archive_200_with_table(ended.view(), 1 + 7));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->entries().size(), 1u);

    tools::ByteWriter unterminated;
    record(unterminated, "a", 1, 0);
    unterminated.text("name-without-end");
    EXPECT_EQ(open_bytes(dir, archive_200_with_table(unterminated.view(), 2 + 7)).error().to_string(),
              "IO error: failed to fill whole buffer");

    tools::ByteWriter short_fields;
    short_fields.text("a");
    short_fields.u8(0);
    // The fields after a name take 17 bytes, so 16 leave the offset one byte short.
    short_fields.zeros(16);
    EXPECT_EQ(open_bytes(dir, archive_200_with_table(short_fields.view(), 1 + 7)).error().to_string(),
              "IO error: failed to fill whole buffer");
}

TEST(GrfReader, UntrustedTableLengthsFailBeforeAllocating) {
    TempDir dir;
    auto valid = build(tools::GrfBuilder().add_file("a", "x"));
    // Bytes 30 to 33 hold the table offset. At the resulting position lie the compressed length,
    // the inflated length at + 4 and the zlib stream at + 8.
    std::size_t table = 46 + load_u32le(valid.data() + 30);

    auto huge_compressed = valid;
    store_u32le(huge_compressed.data() + table, 0xFFFFFFF0u);
    {
        // The lengths are reported as read, before the bytes they promise are looked for.
        log::Capture capture;
        EXPECT_EQ(open_bytes(dir, huge_compressed).error().to_string(), "IO error: failed to fill whole buffer");
        auto lines = capture.messages(log::Level::Info, kTarget);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("Reading GRF 0x200 - file_count: 8, table_offset: ")) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(", compressed_size: 4294967280")) << lines[0];
    }

    // A lying inflated length is only a hint; the stream decides.
    auto huge_inflated = valid;
    store_u32le(huge_inflated.data() + table + 4, 0xFFFFFFF0u);
    EXPECT_TRUE(open_bytes(dir, huge_inflated));

    auto corrupt = valid;
    // Flipping the first byte of the stream breaks its zlib header. The 0x200 reader reports that
    // as an Io error, while the 0x300 reader reports Decompression.
    corrupt[table + 8] ^= 0xFF;
    auto refused = open_bytes(dir, corrupt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), FormatsError::Kind::Io);

    auto table_past_end = valid;
    store_u32le(table_past_end.data() + 30, 0x7FFFFFFF);
    EXPECT_EQ(open_bytes(dir, table_past_end).error().to_string(), "IO error: failed to fill whole buffer");
}

TEST(GrfReader, Strict300Layout) {
    TempDir dir;
    auto valid = build(tools::GrfBuilder(0x300).add_file("a", "xyz").add_file("b", "pq"));
    ASSERT_TRUE(open_bytes(dir, valid));
    // A 0x300 header has a 64-bit table offset at byte 30. Its table starts with a word that must
    // be 0, followed by the compressed length at + 4, the inflated length at + 8 and the stream at
    // + 12.
    std::size_t table = 46 + load_u64le(valid.data() + 30);

    auto reserved = valid;
    reserved[table] = 1;
    EXPECT_EQ(open_bytes(dir, reserved).error().kind(), FormatsError::Kind::InvalidFileEntry);

    auto corrupt = valid;
    corrupt[table + 12] ^= 0xFF;
    EXPECT_EQ(open_bytes(dir, corrupt).error().kind(), FormatsError::Kind::Decompression);

    auto wrong_length = valid;
    // Being off by one is enough for a refusal here, whereas a 0x200 table may state a wrong
    // inflated length and still open.
    store_u32le(wrong_length.data() + table + 8, load_u32le(valid.data() + table + 8) + 1);
    EXPECT_EQ(open_bytes(dir, wrong_length).error().kind(), FormatsError::Kind::InvalidFileEntry);

    // An entry whose block reaches into the table: the table position was not where this layout puts it.
    tools::GrfBuilder overlong(0x300);
    tools::GrfEntryInput entry;
    entry.name = "a";
    entry.content = {1, 2, 3};
    entry.padding = 0;
    overlong.add_entry(entry);
    auto bytes = build(overlong);
    std::size_t position = 46 + load_u64le(bytes.data() + 30);
    // The records are inside the zlib stream, so changing one field means inflating the table,
    // editing it and deflating it again. The limit of 1 MiB is far above the size of this
    // one-record table.
    auto raw = *inflate_bounded(std::span(bytes).subspan(position + 12), 1 << 20);
    // The name "a" and its NUL take 2 bytes and the compressed size 4, which puts the aligned size
    // at byte 6. A block of 1000 bytes from this entry's offset runs past the start of the table.
    store_u32le(raw.data() + 2 + 4, 1000);  // aligned size
    auto compressed = *deflate_level6(raw);
    // Only the old table is cut off. The new one starts at the same position, so the table offset
    // in the header stays right.
    bytes.resize(position);
    tools::ByteWriter tail;
    tail.u32le(0);
    tail.u32le(static_cast<std::uint32_t>(compressed.size()));
    tail.u32le(static_cast<std::uint32_t>(raw.size()));
    tail.bytes(compressed);
    bytes.insert(bytes.end(), tail.view().begin(), tail.view().end());
    EXPECT_EQ(open_bytes(dir, bytes).error().kind(), FormatsError::Kind::InvalidFileEntry);
}

TEST(GrfReader, LegacyVersionsReadLengthPrefixedRecords) {
    TempDir dir;
    tools::ByteWriter out;
    out.text(std::string_view("Master of Magic\0", 16));
    out.zeros(14);
    out.u32le(2);  // record count
    out.u32le(0);
    out.u32le(0);
    out.u32le(0x103);
    for (std::string_view name : {"data\\x.bmp", "data\\y.bmp"}) {
        // These records are not compressed and follow the header directly. The name is preceded by
        // its length and has no NUL after it.
        out.u32le(static_cast<std::uint32_t>(name.size()));
        out.text(name);
        out.u32le(5);
        out.u32le(8);
        out.u32le(9);
        out.u8(1);
        out.u32le(77);
    }
    auto bytes = out.take();
    auto archive = open_bytes(dir, bytes);
    ASSERT_TRUE(archive) << archive.error().to_string();
    EXPECT_EQ(archive->entries().at("data\\y.bmp"), (GrfEntry{5, 8, 9, 1, 77}));

    auto huge_name = bytes;
    // Byte 46 is the first one after the header, so this overwrites the length of the first name.
    store_u32le(huge_name.data() + 46, 0xFFFFFFFFu);
    EXPECT_EQ(open_bytes(dir, huge_name).error().to_string(), "IO error: failed to fill whole buffer");

    // Nothing is queued on this archive, yet save() fails, so the version is judged before the
    // shortcut for an archive without changes.
    EXPECT_EQ(archive->save().error().to_string(), "Unsupported operation: Only GRF 0x200 and 0x300 save is supported");
}

// Every cut of each archive fails to open, except the bare header of a 0x200 archive.
void expect_every_truncated_prefix_to_fail(const std::vector<std::vector<std::uint8_t>>& archives) {
    TempDir dir;
    for (const auto& archive : archives) {
        // The whole archive has to open first; otherwise a prefix could fail for a reason other
        // than the cut.
        ASSERT_TRUE(open_bytes(dir, archive));
        for (std::size_t length = 0; length < archive.size(); ++length) {
            auto opened = open_bytes(dir, std::vector<std::uint8_t>(archive.begin(), archive.begin() + length));
            // 46 bytes or fewer of a 0x200 archive is the empty archive; beyond that, any cut is an error.
            if (length == 46 && load_u32le(archive.data() + 42) == 0x200) {
                // Only a length of exactly 46 gets here. Shorter prefixes go on to the failure
                // check, and so does the bare header of a 0x300 archive.
                EXPECT_TRUE(opened);
                continue;
            }
            EXPECT_FALSE(opened) << "prefix of " << length << " bytes";
        }
    }
}

TEST(GrfReader, EveryTruncatedPrefixFailsCleanly) {
    expect_every_truncated_prefix_to_fail({
        build(tools::GrfBuilder().add_file("data\\a.txt", "hello hello").add_file("b", "x")),
        build(tools::GrfBuilder(0x300).add_file("data\\a.txt", "hello hello").add_file("b", "x")),
    });
}

TEST(GrfReader, EveryTruncatedPrefixOfTheSampleArchivesFailsCleanly) {
    ZELK_SKIP_WITHOUT_FIXTURES();
    expect_every_truncated_prefix_to_fail({
        test::read_file(test::fixture_path("grf/with-files.grf")),
        test::read_file(test::fixture_path("grf/with-files-v300.grf")),
    });
}

TEST(GrfReader, ResolveEntryNameMatchesSlashesAndAsciiCase) {
    // The entry map is passed in directly, so no file named x.grf is needed.
    GrfArchive archive("x.grf", 0x200, {{"data\\sprite\\a.spr", {}}, {"data\\\xc3\xa9t\xc3\xa9.txt", {}}});
    EXPECT_EQ(archive.resolve_entry_name("data/sprite/A.spr"), "data\\sprite\\a.spr");
    EXPECT_EQ(archive.resolve_entry_name("DATA\\SPRITE\\A.SPR"), "data\\sprite\\a.spr");
    // Without a match the asked name comes back with backslashes for slashes and its letter case
    // unchanged. With a match the stored spelling is returned.
    EXPECT_EQ(archive.resolve_entry_name("data/sprite/B.spr"), "data\\sprite\\B.spr");
    // Only ASCII letters fold: É does not match é.
    EXPECT_EQ(archive.resolve_entry_name("DATA/\xc3\x89T\xc3\x89.TXT"), "DATA\\\xc3\x89T\xc3\x89.TXT");
    // The accented bytes are equal here and only the ASCII letters D and T differ, so the stored
    // name is found.
    EXPECT_EQ(archive.resolve_entry_name("Data/\xc3\xa9T\xc3\xa9.txt"), "data\\\xc3\xa9t\xc3\xa9.txt");
}

}  // namespace
}  // namespace zelk::formats
