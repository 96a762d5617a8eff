#include "core/patcher/applied_record.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/fifo_guard.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using test::TempDir;

std::string text_of(const std::filesystem::path& path) {
    const auto bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(AppliedRecordTest, MissingRecordIsEmpty) {
    TempDir dir;
    auto applied = load_applied_patches(dir / "nothing" / "applied_patches.txt");
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->empty());
}

TEST(AppliedRecordTest, ReaderTrimsLinesAndHasNoComments) {
    TempDir dir;
    // The CR and the outer spaces are trimmed, the empty line and the one holding only a no-break
    // space vanish, and the second a.thor adds nothing. That leaves four names, with "#c.thor"
    // among them and "last.zgp" read without a line feed.
    test::write_file(dir / "record", "a.thor\r\n  b.zelk \n\n#c.thor\n\u00A0\na.thor\nlast.zgp");
    auto applied = load_applied_patches(dir / "record");
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, (AppliedPatches{"a.thor", "b.zelk", "#c.thor", "last.zgp"}));
}

TEST(AppliedRecordTest, InvalidUtf8AndUnreadableRecordsAreIoErrors) {
    TempDir dir;
    test::write_file(dir / "record", std::string_view("a.thor\n\xFF\xFE\n"));
    auto bad = load_applied_patches(dir / "record");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), CoreError::Kind::Io);

    // Only a missing record means nothing was applied: a folder, a file on the way, a
    // loop of links and an over-long name are records that cannot be read.
    test::write_file(dir / "plain", "x");
    std::filesystem::create_directory(dir / "folder");
    // The first link dangles until the second exists, which symlinks allow; from then on each
    // resolves to the other without end.
    std::filesystem::create_symlink(dir / "loop-b", dir / "loop-a");
    std::filesystem::create_symlink(dir / "loop-a", dir / "loop-b");
    for (const auto& path : {dir / "folder", dir / "plain" / "record", dir / "loop-a", dir / std::string(300, 'n')}) {
        auto result = load_applied_patches(path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().kind(), CoreError::Kind::Io) << path;
    }
}

TEST(AppliedRecordTest, ARecordThatIsNoFileIsAnIoErrorWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << test::kNoFifoOnWindows;
#else
    TempDir dir;
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    test::FifoGuard fifo(dir / "fifo");
    ASSERT_TRUE(fifo.made());
    for (const auto& path : {dir / "fifo", dir / "zero"}) {
        auto result = load_applied_patches(path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().to_string(), "IO error: " + path.string() + " is not a regular file");
    }
    EXPECT_FALSE(fifo.released()) << "the reader waited on the fifo";
#endif
}

TEST(AppliedRecordTest, AppendsNamesWithLineFeedsAndLogs) {
    TempDir dir;
    const auto path = dir / "record";
    log::Capture capture;
    ASSERT_TRUE(mark_patch_applied(path, "a.thor"));
    ASSERT_TRUE(mark_patch_applied(path, "sub/b.zelk"));
    EXPECT_EQ(text_of(path), "a.thor\nsub/b.zelk\n");
    EXPECT_EQ(capture.messages(log::Level::Info, "zelk_core::downloader"),
              (std::vector<std::string>{"Marked patch as applied: a.thor", "Marked patch as applied: sub/b.zelk"}));
    EXPECT_EQ(*load_applied_patches(path), (AppliedPatches{"a.thor", "sub/b.zelk"}));
}

TEST(AppliedRecordTest, RecordWithoutFinalLineFeedKeepsBothNames) {
    TempDir dir;
    const auto path = dir / "record";
    test::write_file(path, "a.thor\r\nb.thor");
    // The old text ends in "b.thor" without a line feed, so the append has to put one first;
    // otherwise the last line would read "b.thorc.thor" and both names would be lost. The earlier
    // CR LF stays untouched.
    ASSERT_TRUE(mark_patch_applied(path, "c.thor"));
    EXPECT_EQ(text_of(path), "a.thor\r\nb.thor\nc.thor\n");
    EXPECT_EQ(*load_applied_patches(path), (AppliedPatches{"a.thor", "b.thor", "c.thor"}));
}

TEST(AppliedRecordTest, AppendFailsWithoutItsFolder) {
    TempDir dir;
    auto result = mark_patch_applied(dir / "missing" / "record", "a.thor");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(result.error().io()->kind(), IoError::Kind::NotFound);
}

TEST(AppliedRecordTest, FilterKeepsUnappliedEntriesInOrderComparingExactly) {
    // Only the name decides: a.thor goes despite its checksum, A.thor stays because case counts,
    // both b.thor entries stay, and gone.thor matches nothing.
    const std::vector<PatchEntry> entries = {{"b.thor", {}, {}}, {"A.thor", {}, {}}, {"a.thor", "x", {}},
                                             {"c.thor", {}, {}}, {"b.thor", {}, {}}};
    const auto pending = filter_pending(entries, AppliedPatches{"a.thor", "c.thor", "gone.thor"});
    EXPECT_EQ(pending, (std::vector<PatchEntry>{{"b.thor", {}, {}}, {"A.thor", {}, {}}, {"b.thor", {}, {}}}));
    EXPECT_EQ(filter_pending(entries, AppliedPatches{}), entries);
}

}  // namespace
}  // namespace zelk::core
