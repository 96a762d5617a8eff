/*
 * Exercises saving a GRF archive: changes are queued in memory and save() carries them out by
 * building a new file and swapping it into the archive's place. A typical test builds data.grf in
 * a temporary folder, opens it, queues writes and removals, saves, then opens the file again and
 * compares table records and raw blocks with what was there before. The failure tests take the
 * file's bytes beforehand and expect them unchanged afterwards, with no work file or backup left
 * behind. Header fields are read straight from the file at fixed offsets, so the layouts of
 * versions 0x200 and 0x300 are pinned here as well.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include <sys/resource.h>
#include <sys/stat.h>

#include "base/byte_reader.h"
#include "base/log.h"
#include "base/zlib_stream.h"
#include "formats/grf_reader.h"
#include "formats/grf_table.h"
#include "lib/grf_builder.h"
#include "support/temp_dir.h"

namespace zelk::formats {
namespace {

using test::TempDir;

// The log target that the captures filter by. It must match the target the archive code logs
// under, or the captured lists come back empty.
constexpr std::string_view kTarget = "zelk_formats::grf";

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Uses EXPECT_TRUE because gtest's fatal ASSERT macros return without a value and so do not
// compile in a function that returns one. The default name is the one leftovers() looks beside.
std::filesystem::path write_archive(const TempDir& dir, const tools::GrfBuilder& builder,
                                    const std::string& name = "data.grf") {
    auto written = builder.write(dir / name);
    EXPECT_TRUE(written) << written.error();
    return dir / name;
}

GrfArchive open(const std::filesystem::path& path) {
    auto archive = open_grf(path);
    EXPECT_TRUE(archive) << archive.error().to_string();
    return std::move(*archive);
}

// The data block an entry occupies in the file.
std::vector<std::uint8_t> block_of(const std::vector<std::uint8_t>& file, const GrfEntry& entry) {
    // Entry offsets count from the end of the 46-byte header: an entry at offset 0 starts at byte
    // 46 of the file. The length is aligned_size, so padding after the compressed bytes belongs to
    // the block and is compared too.
    auto start = file.begin() + static_cast<std::ptrdiff_t>(46 + entry.offset);
    return {start, start + entry.aligned_size};
}

// Reads an entry's content from the disk without the archive's own read path: the record comes
// from a freshly parsed table, the bytes from the raw file. It suits deflated entries only; blocks
// given through patch_file_raw are compared with block_of instead.
std::vector<std::uint8_t> content_of(const std::filesystem::path& path, const std::string& name) {
    auto archive = open(path);
    auto file = test::read_file(path);
    const auto& entry = archive.entries().at(name);
    auto block = block_of(file, entry);
    // Cuts the padding off before inflating, and bounds the output by the size the record claims,
    // so a record whose real_size is too small fails here.
    auto inflated = inflate_bounded(std::span(block).first(entry.compressed_size), entry.real_size);
    EXPECT_TRUE(inflated) << name;
    return inflated ? *inflated : std::vector<std::uint8_t>{};
}

GrfSaveOptions with_threads(unsigned threads) {
    GrfSaveOptions options;
    options.deflate_threads = threads;
    return options;
}

// True while a save's temporary file or its backup still lies beside data.grf. The name is fixed,
// so a test that uses this helper has to call its archive data.grf.
bool leftovers(const TempDir& dir) {
    return !test::work_files_of(dir / "data.grf").empty() || std::filesystem::exists(dir / "data.grf.bak");
}

TEST(GrfSave, AddReplaceAndRemoveRoundTrip) {
    TempDir dir;
    tools::GrfBuilder builder;
    builder.add_file("data\\texture\\a.bmp", "old a").add_file("data\\b.txt", "keep me").add_file("data\\c.txt", "drop me");
    auto path = write_archive(dir, builder);
    auto before = test::read_file(path);
    auto archive = open(path);
    auto kept_before = block_of(before, archive.entries().at("data\\b.txt"));

    // Slashes and capitals differ from the stored name on purpose: the write has to land on
    // data\texture\a.bmp as a replacement, not become a fourth entry. The removal below relies on
    // the same folding of names.
    archive.patch_file("data/Texture/A.bmp", bytes_of("new a"));
    archive.patch_file("data/new.txt", bytes_of("brand new"));
    archive.remove_file("DATA\\C.TXT");
    // Starts after the queue calls, since patch_file and remove_file log at Info level too and
    // would otherwise appear in the exact list expected below.
    log::Capture capture;
    ASSERT_TRUE(archive.save());
    EXPECT_EQ(capture.messages(log::Level::Info, kTarget),
              (std::vector<std::string>{
                  "GRF save() called - pending patches: 2, pending removals: 1, existing entries: 3",
                  "Adding 2 patched files to new GRF", "GRF save completed - total entries: 3"}));
    EXPECT_FALSE(archive.has_pending_changes());
    EXPECT_FALSE(leftovers(dir));

    auto reopened = open(path);
    // The table held in memory has to be the one just written, new offsets included, because a
    // later save copies its kept blocks by those offsets. The count stays 3: one entry replaced,
    // one added, one removed.
    EXPECT_EQ(reopened.entries(), archive.entries());
    EXPECT_EQ(reopened.entries().size(), 3u);
    EXPECT_FALSE(reopened.entries().contains("data\\c.txt"));
    EXPECT_EQ(content_of(path, "data\\texture\\a.bmp"), bytes_of("new a"));
    EXPECT_EQ(content_of(path, "data\\new.txt"), bytes_of("brand new"));
    // An untouched entry is copied as a raw block, not inflated and deflated again, so its bytes
    // are identical even if its offset has moved.
    EXPECT_EQ(block_of(test::read_file(path), reopened.entries().at("data\\b.txt")), kept_before);
}

// For one name the latest call wins: a write cancels a queued removal and a removal cancels a
// queued write, so no name sits in both queues.
TEST(GrfSave, QueueRulesBetweenWritesAndRemovals) {
    // Made directly from a table with one entry. No file is needed because this test only looks at
    // the queues and never saves.
    GrfArchive archive("unused.grf", 0x200, {{"data\\a.txt", {}}});
    archive.remove_file("data\\a.txt");
    archive.patch_file("data\\a.txt", bytes_of("x"));
    EXPECT_TRUE(archive.pending_removals().empty());
    EXPECT_EQ(archive.pending_patches().size(), 1u);

    archive.remove_file("data/A.TXT");
    EXPECT_TRUE(archive.pending_patches().empty());
    EXPECT_EQ(archive.pending_removals(), std::unordered_set<std::string>{"data\\a.txt"});

    log::Capture capture;
    archive.patch_file("new.txt", bytes_of("x"));
    // The name is not in the archive's table, so removing it just drops the pending write. A
    // queued removal would have nothing to remove, yet the log line is written all the same.
    archive.remove_file("new.txt");
    EXPECT_FALSE(archive.pending_patches().contains("new.txt"));
    EXPECT_FALSE(archive.pending_removals().contains("new.txt"));
    EXPECT_EQ(capture.messages(log::Level::Info, kTarget),
              (std::vector<std::string>{"patch_file() called for: new.txt (1 bytes)", "remove_file() queued: new.txt"}));

    archive.patch_file_raw("sealed", bytes_of("abc"), 99);
    EXPECT_EQ(capture.messages(log::Level::Info, kTarget).back(),
              "patch_file_raw() called for: sealed (3 sealed bytes, 99 original)");
}

TEST(GrfSave, CreatedArchiveWithTwoFilesHasBlocksFromZeroThenTheTable) {
    TempDir dir;
    auto archive = create_grf(dir / "data.grf");
    ASSERT_TRUE(archive);
    archive->patch_file("b", bytes_of("bbbb"));
    // Raw bytes are stored as given, with the original size taken on the caller's word: 12 bytes
    // go in and the record says 1234.
    archive->patch_file_raw("a", bytes_of("sealed-bytes"), 1234);
    ASSERT_TRUE(archive->save(with_threads(2)));

    auto file = test::read_file(dir / "data.grf");
    auto deflated_b = *deflate_level6(bytes_of("bbbb"));
    // In version 0x200 the header holds four 32-bit little-endian fields here: the table's offset
    // at 30, the seed at 34, the entry count plus 7 at 38 (2 files give 9) and the version at 42.
    std::uint32_t table_offset = load_u32le(file.data() + 30);
    // The table follows the last block at once: 12 sealed bytes plus the deflated size of "bbbb",
    // with no padding between.
    EXPECT_EQ(table_offset, 12 + deflated_b.size());
    EXPECT_EQ(load_u32le(file.data() + 34), 0u);
    EXPECT_EQ(load_u32le(file.data() + 38), 9u);
    EXPECT_EQ(load_u32le(file.data() + 42), 0x200u);
    auto reopened = open(dir / "data.grf");
    const auto& sealed = reopened.entries().at("a");
    // The offset is compared with itself, which leaves it out of the check: which of the two
    // blocks comes first is not promised.
    EXPECT_EQ(sealed, (GrfEntry{12, 12, 1234, 1, sealed.offset}));
    EXPECT_EQ(block_of(file, sealed), bytes_of("sealed-bytes"));
    const auto& plain = reopened.entries().at("b");
    EXPECT_EQ(plain.real_size, 4u);
    EXPECT_EQ(block_of(file, plain), deflated_b);
    // Whichever block comes first has to start right behind the header.
    EXPECT_EQ(std::min(sealed.offset, plain.offset), 0u);
    EXPECT_EQ(sealed.offset + plain.offset, std::max(sealed.offset, plain.offset));
}

TEST(GrfSave, UntouchedArchiveIsNotRewritten) {
    TempDir dir;
    auto path = write_archive(dir, tools::GrfBuilder().add_file("a", "x"));
    struct stat before {};
    ::stat(path.c_str(), &before);
    auto archive = open(path);
    log::Capture capture;
    ASSERT_TRUE(archive.save());
    EXPECT_EQ(capture.messages(log::Level::Info, kTarget).back(), "No pending changes, skipping save");
    struct stat after {};
    ::stat(path.c_str(), &after);
    // A save that swaps in a new file would change the inode, and one that wrote in place would
    // change the modification time, so the two checks together cover both ways of rewriting.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// A removal alone is enough to force a rewrite. The header is then written afresh with seed 0 and
// the key bytes 1 to 14, whatever seed and key the old file had, while the kept block is carried
// over with its padding.
TEST(GrfSave, RemovalOnlySaveKeepsPaddingAndNormalisesTheHeader) {
    TempDir dir;
    tools::GrfBuilder builder;
    tools::GrfEntryInput padded;
    padded.name = "padded";
    padded.content = bytes_of("padded content padded content");
    padded.padding = 5;
    builder.add_entry(padded).add_file("gone", "bye");
    builder.header().seed = 3;
    builder.header().key = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    auto path = write_archive(dir, builder);
    auto before = test::read_file(path);
    auto archive = open(path);
    auto padded_block = block_of(before, archive.entries().at("padded"));
    archive.remove_file("gone");
    ASSERT_TRUE(archive.save());

    auto after = test::read_file(path);
    auto reopened = open(path);
    ASSERT_EQ(reopened.entries().size(), 1u);
    const auto& entry = reopened.entries().at("padded");
    // The 5 bytes of padding survive as the difference between the two sizes; closing the gap
    // would make the copied block differ from the old one.
    EXPECT_EQ(entry.aligned_size, entry.compressed_size + 5);
    EXPECT_EQ(block_of(after, entry), padded_block);
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + 16, after.begin() + 30),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(load_u32le(after.data() + 34), 0u);
    // One entry is left, so the count field reads 8. The bias of 7 does not depend on the seed of
    // 3 that the old header carried.
    EXPECT_EQ(load_u32le(after.data() + 38), 1u + 7);
}

TEST(GrfSave, FixturesKeepEveryOtherBlockByteForByte) {
    ZELK_SKIP_WITHOUT_FIXTURES();
    for (const char* name : {"with-files.grf", "with-files-v300.grf"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        std::filesystem::copy_file(test::fixture_path(std::string("grf/") + name), dir / "data.grf");
        auto before = test::read_file(dir / "data.grf");
        auto archive = open(dir / "data.grf");
        auto old_entries = archive.entries();
        // Replaces one existing entry, so the other records and blocks of the fixture can be held
        // against their old state.
        archive.patch_file("compressed", bytes_of("changed"));
        log::Capture capture;
        ASSERT_TRUE(archive.save()) << "save";
        // The directory record is kept, not repaired into a file.
        EXPECT_TRUE(capture.messages(log::Level::Warn, kTarget).empty());

        auto after = test::read_file(dir / "data.grf");
        auto reopened = open(dir / "data.grf");
        EXPECT_EQ(reopened.version(), archive.version());
        ASSERT_EQ(reopened.entries().size(), 7u);
        EXPECT_EQ(reopened.entries().at("folder"), (GrfEntry{0, 0, 0, 0, 0}));
        for (const auto& [entry_name, entry] : old_entries) {
            if (entry_name == "compressed") continue;
            // Offsets are left out of the comparison, since a kept block may move when the
            // replaced one changes size. Flags, compressed size and the block's bytes have to
            // stay.
            const auto& now = reopened.entries().at(entry_name);
            EXPECT_EQ(now.flags, entry.flags) << entry_name;
            EXPECT_EQ(now.compressed_size, entry.compressed_size) << entry_name;
            EXPECT_EQ(block_of(after, now), block_of(before, entry)) << entry_name;
        }
        EXPECT_EQ(content_of(dir / "data.grf", "compressed"), bytes_of("changed"));
    }
}

TEST(GrfSave, Version300IsWrittenInItsOwnLayout) {
    TempDir dir;
    auto path = write_archive(dir, tools::GrfBuilder(0x300).add_file("a", "first"));
    auto archive = open(path);
    archive.patch_file("b", bytes_of("second"));
    ASSERT_TRUE(archive.save());
    auto file = test::read_file(path);
    EXPECT_EQ(load_u32le(file.data() + 42), 0x300u);
    // Version 0x300 stores the plain entry count, 2 here, without the 7 that 0x200 adds. The table
    // offset at 30 is 64 bits wide and takes the place of the seed field as well.
    EXPECT_EQ(load_u32le(file.data() + 38), 2u);
    std::uint64_t table = 46 + load_u64le(file.data() + 30);
    // The table of 0x300 opens with a zero word that 0x200 does not have, then the compressed size
    // at +4. The packed records start at +12 and run to the end of the file.
    EXPECT_EQ(load_u32le(file.data() + table), 0u);
    EXPECT_EQ(table + 12 + load_u32le(file.data() + table + 4), file.size());
    EXPECT_EQ(content_of(path, "a"), bytes_of("first"));
    EXPECT_EQ(content_of(path, "b"), bytes_of("second"));
}

TEST(GrfSave, OffsetsPastTheU32FieldFailFor200AndFitIn300) {
    GrfSaveOptions narrow;
    // Lowering the limit lets blocks of a few dozen bytes reach the overflow path.
    narrow.u32_field_limit = 40;  // a stand-in for 4 GiB
    for (std::uint32_t version : {0x200u, 0x300u}) {
        SCOPED_TRACE(version);
        TempDir dir;
        auto path = write_archive(dir, tools::GrfBuilder(version).add_file("a", std::string(30, 'a')));
        auto before = test::read_file(path);
        auto archive = open(path);
        // Raw bytes keep their size of 30, where deflating 30 equal letters would shrink them
        // below the limit. With the block of "a" in front, the data then ends past 40.
        archive.patch_file_raw("b", std::vector<std::uint8_t>(30, 'b'), 30);
        auto saved = archive.save(narrow);
        if (version == 0x200) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().to_string(), "GRF offset overflow");
            EXPECT_FALSE(leftovers(dir));
            EXPECT_EQ(test::read_file(path), before);
            // The queue is kept after a failed save, so the caller can still see what was not
            // written.
            EXPECT_TRUE(archive.has_pending_changes());
        } else {
            ASSERT_TRUE(saved) << saved.error().to_string();
            auto reopened = open(path);
            // Shows that the 0x300 case really crossed the limit; without this it could pass
            // merely because the data was too small.
            EXPECT_GT(reopened.entries().at("b").offset + 30, narrow.u32_field_limit);
        }
    }
    // Sizes stay u32 fields in both versions.
    TempDir dir;
    auto path = write_archive(dir, tools::GrfBuilder(0x300));
    auto archive = open(path);
    // The archive is empty, so this block starts at offset 0 and only its size, 41 against a limit
    // of 40, can be what fails.
    archive.patch_file_raw("big", std::vector<std::uint8_t>(41, 'x'), 41);
    EXPECT_EQ(archive.save(narrow).error().to_string(), "GRF offset overflow");
}

TEST(GrfSave, TableRecordsCarryOffsetsPast4GiBIn300Only) {
    // 5 GiB plus 7, which is 5368709127. Cut to 32 bits it would come back as 1073741831, so a
    // lost upper half shows in the comparison below. Only the table records are encoded, so no
    // file of that size is needed.
    const std::uint64_t far = (std::uint64_t{5} << 30) + 7;
    std::vector<GrfTableRecord> records = {{"data\\far.bin", GrfEntry{10, 16, 20, 1, far}}};
    auto wide = encode_table_records(records, GrfRecordLayout::Offset64);
    ASSERT_TRUE(wide);
    // The last argument is the end of the data. The block takes its aligned size of 16, not the
    // compressed 10, so far + 16 just fits and far + 15 is one byte short.
    auto parsed = parse_table_records(*wide, GrfRecordLayout::Offset64, far + 16);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->at("data\\far.bin").offset, far);
    EXPECT_EQ(parse_table_records(*wide, GrfRecordLayout::Offset64, far + 15).error().kind(),
              FormatsError::Kind::InvalidFileEntry);
    EXPECT_EQ(encode_table_records(records, GrfRecordLayout::Offset32).error().to_string(), "GRF offset overflow");
}

TEST(GrfSave, NamesThatWouldEndTheTableOrCannotBeStoredAreRefusedBeforeWriting) {
    struct Case {
        std::string name;
        FormatsError::Kind kind;
    };
    // The second name is built with an explicit length of 3, because a plain literal would end at
    // the zero byte and become just "a".
    const Case cases[] = {
        {"", FormatsError::Kind::InvalidFileEntry},
        {std::string("a\0b", 3), FormatsError::Kind::InvalidFileEntry},
        {"data\\\xc4\x80.txt", FormatsError::Kind::Unsupported},  // U+0100
    };
    for (const auto& item : cases) {
        TempDir dir;
        auto path = write_archive(dir, tools::GrfBuilder().add_file("z", "last entry"));
        auto before = test::read_file(path);
        auto archive = open(path);
        // Queuing takes the name without complaint; the refusal comes from save(), before the
        // archive or a work file is touched.
        archive.patch_file(item.name, bytes_of("x"));
        auto saved = archive.save();
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), item.kind);
        EXPECT_FALSE(leftovers(dir));
        EXPECT_EQ(test::read_file(path), before);
    }
}

// Entries whose flags are 0 although they hold data are rewritten with flag 1 and deflated
// content. A record with flags 0 and no data is a folder and stays as it is.
TEST(GrfSave, RepairsEntriesWithoutFlagsButKeepsDirectoryRecords) {
    TempDir dir;
    tools::GrfBuilder builder;
    tools::GrfEntryInput deflated;
    deflated.name = "old-deflated";
    deflated.content = bytes_of("repaired content");
    deflated.flags = 0;
    tools::GrfEntryInput stored;
    stored.name = "old-stored";
    stored.content = bytes_of("plain bytes");
    stored.storage = tools::GrfStorage::Stored;
    stored.flags = 0;
    tools::GrfEntryInput folder;
    folder.name = "folder";
    folder.storage = tools::GrfStorage::Given;
    folder.flags = 0;
    builder.add_entry(deflated).add_entry(stored).add_entry(folder);
    auto path = write_archive(dir, builder);
    auto archive = open(path);
    auto folder_record = archive.entries().at("folder");
    log::Capture capture;
    // Nothing is queued, yet this save must not be skipped as in UntouchedArchiveIsNotRewritten:
    // entries in need of repair count as a reason to write.
    ASSERT_TRUE(archive.save());
    EXPECT_EQ(capture.messages(log::Level::Warn, kTarget),
              std::vector<std::string>{"Repairing 2 entries that an older build wrote in an unreadable form"});
    auto reopened = open(path);
    EXPECT_EQ(reopened.entries().at("old-deflated").flags, 1);
    EXPECT_EQ(content_of(path, "old-deflated"), bytes_of("repaired content"));
    // content_of inflates the block, so this passes only if the bytes that were stored plain have
    // been deflated by the repair.
    EXPECT_EQ(content_of(path, "old-stored"), bytes_of("plain bytes"));
    EXPECT_EQ(reopened.entries().at("folder"), folder_record);
}

TEST(GrfSave, RepairDoesNotTrustTheEntrySizes) {
    // The two optional sizes replace what the table record claims about the 300-byte content;
    // nullopt replaces nothing.
    struct Case {
        std::string label;
        std::optional<std::uint32_t> real_size;
        std::optional<std::uint32_t> compressed_size;
        std::uint32_t padding;
        FormatsError::Kind kind;
    };
    const Case cases[] = {
        {"stream longer than its real size", 3, std::nullopt, 0, FormatsError::Kind::Decompression},
        {"stream longer than its block", std::nullopt, 4000, 0, FormatsError::Kind::InvalidFileEntry},
        {"block past the end of the file", std::nullopt, std::nullopt, 0, FormatsError::Kind::Io},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        TempDir dir;
        tools::GrfEntryInput entry;
        entry.name = "broken";
        entry.content = std::vector<std::uint8_t>(300, 'q');
        entry.flags = 0;
        entry.real_size = item.real_size;
        entry.compressed_size = item.compressed_size;
        tools::GrfBuilder builder;
        builder.add_entry(entry);
        auto bytes = builder.build();
        ASSERT_TRUE(bytes);
        test::write_file(dir / "data.grf", *bytes);
        // Opening has to succeed even with the false sizes. They come to light when the save reads
        // and inflates the block for the repair.
        auto archive = open(dir / "data.grf");
        // The expected kind also selects the case that needs a changed table. The archive is
        // rebuilt from that table directly, with the block placed 1 MiB into a file far smaller
        // than that.
        if (item.kind == FormatsError::Kind::Io) {
            // The entry's block as if it lay far past the end of the file.
            GrfEntryMap far = archive.entries();
            far.at("broken").offset = 1u << 20;
            archive = GrfArchive(dir / "data.grf", 0x200, far);
        }
        auto saved = archive.save();
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), item.kind) << saved.error().to_string();
        EXPECT_FALSE(leftovers(dir));
        EXPECT_EQ(test::read_file(dir / "data.grf"), *bytes);
    }
}

TEST(GrfSave, KeptBlockPastTheEndOfTheFileFailsBeforeWriting) {
    TempDir dir;
    auto path = write_archive(dir, tools::GrfBuilder().add_file("a", "x").add_file("b", "y"));
    auto before = test::read_file(path);
    auto entries = open(path).entries();
    entries.at("a").offset = 1u << 20;
    GrfArchive archive(path, 0x200, entries);
    // Gives the save a reason to run. The entry under test is "a", which nobody changed and which
    // has to be copied from an offset beyond the file's end.
    archive.remove_file("b");
    auto saved = archive.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(), "IO error: failed to fill whole buffer");
    EXPECT_FALSE(leftovers(dir));
    EXPECT_EQ(test::read_file(path), before);
}

// Breaks the swap at its different steps through the replaceable link and rename calls. Whatever
// the step, the old archive has to be back under its own name, the backup gone and the changes
// still queued.
TEST(GrfSave, FailedSwapLeavesTheOldArchiveInPlace) {
    auto fail = [](const std::filesystem::path&, const std::filesystem::path&) -> tl::expected<void, IoError> {
        return tl::unexpected(IoError::from_errno(EXDEV));
    };
    // Without links the swap takes two renames, archive to backup and then temporary file to
    // archive. With a linked backup the archive never leaves its name and a single rename is
    // enough.
    struct Case {
        std::string label;
        bool link_works;
        int failing_rename;  // 1-based count of the rename call that fails
    };
    const Case cases[] = {
        {"no links, archive cannot move to the backup", false, 1},
        {"no links, temporary file cannot take the archive's place", false, 2},
        {"linked backup, temporary file cannot take the archive's place", true, 1},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        TempDir dir;
        auto path = write_archive(dir, tools::GrfBuilder().add_file("a", "old"));
        auto before = test::read_file(path);
        auto archive = open(path);
        archive.patch_file("a", bytes_of("new"));
        int renames = 0;
        GrfSaveOptions options;
        options.swap.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
            // Only the chosen call fails and later ones go to the real rename. The second case
            // depends on that: the archive already sits under the backup name and has to be moved
            // back.
            if (++renames == item.failing_rename) return fail(from, to);
            return platform::rename_path(from, to);
        };
        if (!item.link_works) options.swap.link = fail;
        auto saved = archive.save(options);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), FormatsError::Kind::Io);
        EXPECT_EQ(test::read_file(path), before);
        EXPECT_FALSE(std::filesystem::exists(dir / "data.grf.bak"));
        EXPECT_TRUE(archive.has_pending_changes());
        EXPECT_EQ(archive.entries().at("a").real_size, 3u);
    }
}

// Repeatable noise from a fixed seed. Deflate cannot shrink it, so the size asked for is about the
// size that reaches the disk.
std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

TEST(GrfSave, AWriteThatFailsHalfwayLeavesTheOldArchiveAndNoTemporaryFile) {
    TempDir dir;
    tools::GrfBuilder builder;
    builder.add_file("kept", std::string_view(reinterpret_cast<const char*>(random_bytes(40'000, 1).data()), 40'000));
    auto path = write_archive(dir, builder);
    auto before = test::read_file(path);
    auto archive = open(path);
    archive.patch_file("added", random_bytes(40'000, 2));

    // A file size limit stands in for a full disk: writes past it fail with EFBIG.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write return an error that the
    // save can handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // The two blocks need about 80,000 bytes and either one alone fits below 60,000, so the limit
    // is hit after part of the new file has been written.
    limited.rlim_cur = 60'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto saved_result = archive.save();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are put back before the first check on the result, since a failing ASSERT
    // returns at once and would leave them in force for the tests that follow.
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved_result);
    EXPECT_EQ(saved_result.error().io()->os_code(), EFBIG);
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_FALSE(leftovers(dir));
    EXPECT_TRUE(archive.has_pending_changes());
    // The same object saves again once there is room: the failed attempt has spoiled neither its
    // queue nor its table.
    ASSERT_TRUE(archive.save());
    EXPECT_EQ(content_of(path, "added"), random_bytes(40'000, 2));
}

TEST(GrfSave, SwapWithoutLinksStillReplacesTheArchive) {
    TempDir dir;
    auto path = write_archive(dir, tools::GrfBuilder().add_file("a", "old"));
    auto archive = open(path);
    archive.patch_file("a", bytes_of("new"));
    GrfSaveOptions options;
    // Refuses as a file system without hard links would, which leaves the swap to do its work with
    // renames.
    options.swap.link = [](const std::filesystem::path&, const std::filesystem::path&) -> tl::expected<void, IoError> {
        return tl::unexpected(IoError::from_errno(EPERM));
    };
    ASSERT_TRUE(archive.save(options));
    EXPECT_EQ(content_of(path, "a"), bytes_of("new"));
    EXPECT_FALSE(leftovers(dir));
}

// A backup that is a hard link to the archive is the same file under a second name, so it can go
// without loss and without a warning. One with content of its own may be the only copy, so it is
// kept byte for byte and the save, which still succeeds, warns once.
TEST(GrfSave, ABackupLeftBesideTheArchiveIsKeptUnlessItIsTheArchiveItself) {
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a second name of the archive" : "an archive of its own");
        TempDir dir;
        auto path = write_archive(dir, tools::GrfBuilder().add_file("a", "old"));
        const auto backup = dir / "data.grf.bak";
        if (linked)
            std::filesystem::create_hard_link(path, backup);
        else
            write_archive(dir, tools::GrfBuilder().add_file("only here", "x"), "data.grf.bak");
        const auto backup_bytes = test::read_file(backup);
        auto archive = open(path);
        archive.patch_file("a", bytes_of("new"));
        log::Capture capture;
        ASSERT_TRUE(archive.save());
        EXPECT_EQ(content_of(path, "a"), bytes_of("new"));
        EXPECT_EQ(std::filesystem::exists(backup), !linked);
        if (!linked) {
            EXPECT_EQ(test::read_file(backup), backup_bytes);
        }
        EXPECT_EQ(capture.messages(log::Level::Warn, kTarget).size(), linked ? 0u : 1u);
    }
}

TEST(GrfSave, ParallelDeflateWritesTheSameBytesAsOneThread) {
    std::vector<std::vector<std::uint8_t>> files;
    for (int i = 0; i < 24; ++i) {
        // Sizes run from 2000 to 24931 bytes, so with several threads the files are likely to
        // finish out of order. The order of blocks in the file must not follow the order of
        // finishing.
        std::vector<std::uint8_t> content(2000 + 997 * i);
        for (std::size_t j = 0; j < content.size(); ++j) content[j] = static_cast<std::uint8_t>((j * (i + 3)) % 251);
        files.push_back(std::move(content));
    }
    std::vector<std::vector<std::uint8_t>> results;
    for (unsigned threads : {1u, 6u}) {
        TempDir dir;
        auto archive = create_grf(dir / "data.grf");
        ASSERT_TRUE(archive);
        for (std::size_t i = 0; i < files.size(); ++i) archive->patch_file("file" + std::to_string(i), files[i]);
        ASSERT_TRUE(archive->save(with_threads(threads)));
        results.push_back(test::read_file(dir / "data.grf"));
        // Guards against both runs being equal but wrong, which the comparison of the results
        // alone would not notice.
        EXPECT_EQ(content_of(dir / "data.grf", "file7"), files[7]);
    }
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace zelk::formats

namespace zelk::formats {
namespace {

// Two runs that read one archive's table: the second to save finds another file at the
// archive's name and refuses, rather than copy its kept blocks from that file at the
// offsets of the table it read.
TEST(GrfSave, ASaveRefusesWhenTheArchiveWasReplacedAfterItsTableWasRead) {
    TempDir dir;
    tools::GrfBuilder builder;
    builder.add_file("data\\a.txt", std::string(5000, 'a')).add_file("data\\b.txt", "the second entry");
    auto path = write_archive(dir, builder);
    auto first = open(path);
    auto second = open(path);
    // Grows the entry from 5000 equal letters, which deflate to very little, to 20,000 bytes of
    // noise. Blocks can shift by that, and the offsets the second archive has read no longer
    // describe the file.
    first.patch_file("data\\a.txt", random_bytes(20'000, 3));
    first.patch_file("data\\first.txt", bytes_of("from the first run"));
    ASSERT_TRUE(first.save());
    const auto after_first = test::read_file(path);

    second.patch_file("data\\second.txt", bytes_of("from the second run"));
    auto refused = second.save();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              path.string() + " was replaced by another program after its table was read; nothing was saved")
        << refused.error().to_string();
    // The refused save must not undo the first one: the file stays exactly as the first run left
    // it.
    EXPECT_EQ(test::read_file(path), after_first);
    EXPECT_FALSE(leftovers(dir));
    EXPECT_TRUE(second.has_pending_changes());

    // The first archive goes on from the file it wrote itself.
    first.patch_file("data\\later.txt", bytes_of("a later save"));
    // The check must compare with the file the last save put in place, not with the one first
    // opened, or an archive could be saved only once.
    ASSERT_TRUE(first.save());
    EXPECT_EQ(content_of(path, "data\\a.txt"), random_bytes(20'000, 3));
    EXPECT_EQ(content_of(path, "data\\b.txt"), bytes_of("the second entry"));
    EXPECT_EQ(content_of(path, "data\\later.txt"), bytes_of("a later save"));
}

}  // namespace
}  // namespace zelk::formats
