/*
 * Checks the tools that extend a GRF archive and describe the change as a splice patch. An append
 * keeps the old archive's bytes behind the header and adds new blocks and a new table after them.
 * A patch is then made from the archive before and after the append, and parsed again to compare
 * its digests and cut position. Guarded archives, whose table cannot be inflated directly, go
 * through the same steps, first by function calls and then by builder commands.
 */
#include "lib/splice_builder.h"

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/zlib_stream.h"
#include "formats/splice_patch.h"
#include "lib/builder_command.h"
#include "support/temp_dir.h"

namespace zelk::tools {
namespace {

// The table's bytes as they lie in the archive, still compressed or guarded, with the raw size
// noted beside them.
struct Table {
    std::vector<std::uint8_t> stored;
    std::uint32_t raw_size;
};

// Follows the 4-byte table offset at byte 30, so it fits version 0x200, the builder's default. The
// two size words are skipped with the 8, and the archive must be well formed, as no bounds are
// checked.
Table table_of(const std::vector<std::uint8_t>& archive) {
    std::size_t position = load_u32le(archive.data() + 30) + 46;
    std::uint32_t compressed = load_u32le(archive.data() + position);
    auto begin = archive.begin() + static_cast<std::ptrdiff_t>(position + 8);
    return {std::vector<std::uint8_t>(begin, begin + compressed), load_u32le(archive.data() + position + 4)};
}

GrfEntryInput file(std::string name, std::string_view content) {
    GrfEntryInput entry;
    entry.name = std::move(name);
    entry.content = test::bytes_of(content);
    return entry;
}

TEST(SpliceBuilder, AppendKeepsTheOldBytesAndListsAllRecords) {
    auto before = *GrfBuilder().add_file("a.txt", "alpha").build();
    auto after = append_to_grf(before, {file("b.txt", "beta")});
    ASSERT_TRUE(after) << after.error();
    // The comparison starts at byte 46 because the header has to change: it gets a new table
    // offset and a new count. The old table stays in place as unused bytes.
    EXPECT_TRUE(std::equal(before.begin() + 46, before.end(), after->begin() + 46));
    // The new table comes after everything old and the compressed "beta" block.
    EXPECT_EQ(load_u32le(after->data() + 30), before.size() - 46 + deflate_level6(test::bytes_of("beta"))->size());
    EXPECT_EQ(load_u32le(after->data() + 38), 2u + 7u);

    Table table = table_of(*after);
    auto records = inflate_bounded(table.stored, table.raw_size);
    ASSERT_TRUE(records);
    std::string text(records->begin(), records->end());
    // Each record has a 6-byte name part, zero byte included, and 17 fixed bytes. The second
    // record therefore starts at 23, and its offset field lies 13 bytes behind its name.
    ASSERT_EQ(text.size(), 2 * 17 + 6 + 6);
    EXPECT_EQ(text.substr(0, 6), std::string("a.txt\0", 6));
    EXPECT_EQ(text.substr(23, 6), std::string("b.txt\0", 6));
    // The new block sits right after the old table (offset counted from byte 46).
    EXPECT_EQ(load_u32le(records->data() + 23 + 6 + 13), before.size() - 46);
}

TEST(SpliceBuilder, GuardedArchivesKeepAnUndecodableTable) {
    auto plain = *GrfBuilder().add_file("a.txt", "alpha").build();
    auto guarded = guard_grf(plain);
    ASSERT_TRUE(guarded) << guarded.error();
    EXPECT_EQ(std::string(guarded->begin() + 16, guarded->begin() + 20), "TFGZ");
    // The table is still located through the header, but its bytes are no longer a valid zlib
    // stream.
    EXPECT_FALSE(inflate_bounded(table_of(*guarded).stored, 1 << 20));

    auto after = append_to_grf(*guarded, {file("b.txt", "beta")});
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(std::string(after->begin() + 16, after->begin() + 20), "TFGZ");
    // The append must guard the new table as well. A plain table under the "TFGZ" mark would
    // contradict the header.
    EXPECT_FALSE(inflate_bounded(table_of(*after).stored, 1 << 20));
}

TEST(SpliceBuilder, PatchFromTwoArchivesParses) {
    test::TempDir dir;
    auto before = *GrfBuilder().add_file("a.txt", "alpha").build();
    test::write_file(dir / "before.grf", before);
    test::write_file(dir / "after.grf", *append_to_grf(before, {file("b.txt", "beta")}));
    ASSERT_TRUE(write_splice_patch(dir / "before.grf", dir / "after.grf", "data.grf", dir / "p.zgp"));
    auto patch = formats::parse_splice_patch(dir / "p.zgp");
    ASSERT_TRUE(patch) << patch.error().to_string();
    // Both digests are computed anew from the files, so the patch is tied to exactly these two
    // archive states.
    EXPECT_EQ(patch->after_state, formats::grf_state_of(dir / "after.grf")->digest);
    EXPECT_EQ(patch->before_state, formats::grf_state_of(dir / "before.grf")->digest);
    // An append leaves the whole old file in use, so the cut lies at its very end and counts from
    // the start of the file, header included.
    EXPECT_EQ(patch->truncate_offset, before.size());

    // An archive rebuilt from scratch moves the old table: no splice can express that.
    test::write_file(dir / "rebuilt.grf", *GrfBuilder().add_file("a.txt", "alpha").add_file("b.txt", "beta").build());
    auto refused = splice_fields_of(dir / "before.grf", dir / "rebuilt.grf", "data.grf");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("does not extend"), std::string::npos);
}

TEST(SpliceBuilder, CommandBuildsGuardedArchiveAppendAndPatch) {
    test::TempDir dir;
    // The order matters: append reads the archive that grf wrote, and splice reads both. The
    // assertion in the loop stops the test at the first failure, before a later command misses its
    // input.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"grf", "before.grf", "--guarded", "data\\a.txt=alpha"},
          {"append", "after.grf", "--from", "before.grf", "data\\b.txt=beta"},
          {"splice", "update.zgp", "--target", "data.grf", "--from", "before.grf", "--to", "after.grf"}}) {
        auto written = run_builder_command(command, dir.path());
        ASSERT_TRUE(written) << written.error();
    }
    auto before = test::read_file(dir / "before.grf");
    EXPECT_EQ(std::string(before.begin() + 16, before.begin() + 20), "TFGZ");
    auto patch = formats::parse_splice_patch(dir / "update.zgp");
    ASSERT_TRUE(patch) << patch.error().to_string();
    EXPECT_EQ(patch->target_grf_name, "data.grf");
    EXPECT_EQ(patch->before_state, formats::grf_state_of(dir / "before.grf")->digest);
    EXPECT_EQ(patch->after_state, formats::grf_state_of(dir / "after.grf")->digest);

    // Both --target and --to are absent here; the message lists the full set of options rather
    // than the first one missing.
    auto incomplete = run_builder_command({"splice", "x.zgp", "--from", "before.grf"}, dir.path());
    ASSERT_FALSE(incomplete);
    EXPECT_NE(incomplete.error().find("splice needs --target NAME --from BEFORE --to AFTER"), std::string::npos);
}

}  // namespace
}  // namespace zelk::tools
