#include "core/download/resume_journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/log.h"
#include "core/download/chunk_task.h"
#include "core/download/journal_writer.h"
#include "core/download/partial_files.h"
#include "platform/writable_file.h"
#include "support/fifo_guard.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zelk::core {
namespace {

class ResumeJournalTest : public ::testing::Test {
protected:
    // The defaults describe a part file, a journal and a remote file that agree, so a test changes
    // just the piece it is about. The part is created empty and then stretched to the wanted
    // length; the comma expression makes sure that it exists before resize_file runs.
    std::set<std::uint64_t> load(std::string_view journal_text, std::uint64_t part_length = 5000,
                                 const RemoteFileInfo& info = RemoteFileInfo{5000, true, "\"abc\""}) {
        std::filesystem::resize_file((test::write_file(part, ""), part), part_length);
        test::write_file(journal, journal_text);
        return load_resume_journal(journal, part, info);
    }

    // The order of these fields matters: destination is built from folder, and the other two paths
    // from destination.
    test::TempDir folder;
    std::filesystem::path destination = folder / "patch01.thor";
    std::filesystem::path part = part_file_path(destination);
    std::filesystem::path journal = journal_path(destination);
};

TEST_F(ResumeJournalTest, PathsAppendPartAndState) {
    EXPECT_EQ(part.filename(), "patch01.thor.part");
    EXPECT_EQ(journal.filename(), "patch01.thor.part.state");
    EXPECT_EQ(journal_header(RemoteFileInfo{5000, true, "\"abc\""}), "v1 5000 \"abc\"\n");
}

TEST_F(ResumeJournalTest, HeaderVariants) {
    struct Case {
        std::string header;
        std::string validator;
        bool valid;
    };
    // Fields are split at runs of blanks, tabs or a carriage return, and those after the third are
    // ignored. A missing validator reads as "-", which is why "v1 5000" matches a remote file
    // without one but not a file whose validator is empty.
    const Case cases[] = {
        {"v1 5000 \"abc\"", "\"abc\"", true},
        {"v1 +5000 \"abc\"", "\"abc\"", true},
        {"v1 5000 \"abc\" extra fields", "\"abc\"", true},
        {"v1\t5000   \"abc\"\r", "\"abc\"", true},
        {"v1 5000", "-", true},
        {"v1 5000", "\"abc\"", false},
        {"v1 5001 \"abc\"", "\"abc\"", false},
        {"v1 5000 \"abd\"", "\"abc\"", false},
        {"v2 5000 \"abc\"", "\"abc\"", false},
        {"v1 + \"abc\"", "\"abc\"", false},
        {"v1 50x0 \"abc\"", "\"abc\"", false},
        {"", "-", false},
        // A validator with a blank splits differently when read back, so it never matches.
        {"v1 5000 a b", "a b", false},
        {"v1 5000 ", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        log::Capture capture;
        // Every header is followed by index 3, so an empty result can only mean that the header
        // was refused. A refused header also costs the journal file.
        auto indices = load(c.header + "\n3\n", 5000, RemoteFileInfo{5000, true, c.validator});
        EXPECT_EQ(indices.empty(), !c.valid);
        EXPECT_EQ(std::filesystem::exists(journal), c.valid);
    }
}

TEST_F(ResumeJournalTest, IndexLines) {
    // The forms " 5 ", "5" with a carriage return and "+5" all read as 5, and the repeated 7
    // counts once. The empty line, "x", "-1" and 18446744073709551616, one past the 64-bit
    // maximum, are skipped without spoiling the lines after them. 999 is kept although the file
    // has only 5000 bytes.
    auto indices = load("v1 5000 \"abc\"\n 5 \n5\r\n+5\n\nx\n-1\n18446744073709551616\n7\n7\n999\n2\n");
    EXPECT_EQ(indices, (std::set<std::uint64_t>{2, 5, 7, 999}));
    // A last line without a newline is dropped, since it may be the start of a longer number whose
    // write was cut off. Here 16 of the journal's 17 bytes are complete lines: 14 for the header
    // and 2 for "4".
    EXPECT_EQ(load("v1 5000 \"abc\"\n4\n3"), (std::set<std::uint64_t>{4}));
    EXPECT_EQ(complete_lines_length(journal), std::string("v1 5000 \"abc\"\n4\n").size());
}

TEST_F(ResumeJournalTest, NothingToResume) {
    // No part file: the journal is left alone.
    test::write_file(journal, "v1 5000 \"abc\"\n0\n");
    // Calls the loader directly because the helper load would create the part file.
    EXPECT_TRUE(load_resume_journal(journal, part, RemoteFileInfo{5000, true, "\"abc\""}).empty());
    EXPECT_TRUE(std::filesystem::exists(journal));

    // A part file of another length: the journal is removed.
    EXPECT_TRUE(load("v1 5000 \"abc\"\n0\n", 4999).empty());
    EXPECT_FALSE(std::filesystem::exists(journal));

    // A journal that is not UTF-8 is ignored but kept.
    EXPECT_TRUE(load("v1 5000 \"abc\"\n0\n\xFF\n").empty());
    EXPECT_TRUE(std::filesystem::exists(journal));
}

TEST_F(ResumeJournalTest, AJournalThatIsNoFileResumesNothingWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << test::kNoFifoOnWindows;
#else
    std::filesystem::resize_file((test::write_file(part, ""), part), 5000);
    const RemoteFileInfo info{5000, true, "\"abc\""};
    std::filesystem::create_symlink("/dev/zero", journal);
    EXPECT_TRUE(load_resume_journal(journal, part, info).empty());
    EXPECT_EQ(complete_lines_length(journal), 0U);
    std::filesystem::remove(journal);
    test::FifoGuard fifo(journal);
    ASSERT_TRUE(fifo.made());
    EXPECT_TRUE(load_resume_journal(journal, part, info).empty());
    EXPECT_EQ(complete_lines_length(journal), 0U);
    EXPECT_FALSE(fifo.released()) << "the reader waited on the fifo";
#endif
}

std::string read_text(const std::filesystem::path& path) {
    auto bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The journal and the part file are opened for appending and writing: a fifo planted at
// their names is refused at once, never waited on.
TEST(WritableFileTest, AFifoIsRefusedWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << test::kNoFifoOnWindows;
#else
    test::TempDir dir;
    const auto fifo_path = dir / "patch.thor.state";
    test::FifoGuard fifo(fifo_path, std::chrono::seconds(20), test::FifoGuard::Side::Writer);
    ASSERT_TRUE(fifo.made());
    std::filesystem::create_symlink(fifo_path, dir / "patch.thor.part");
    for (const auto& path : {fifo_path, dir / "patch.thor.part"}) {
        for (const auto mode : {platform::WritableFile::Open::Append, platform::WritableFile::Open::Truncate,
                                platform::WritableFile::Open::Keep}) {
            auto opened = platform::WritableFile::open(path, mode);
            ASSERT_FALSE(opened) << path;
            EXPECT_EQ(opened.error().kind(), IoError::Kind::InvalidInput) << path;
            EXPECT_EQ(opened.error().to_string(), path.string() + " is not a regular file");
        }
    }
    EXPECT_FALSE(fifo.released()) << "the writer waited on the fifo";
    // A fifo that somebody reads is refused all the same.
    const int reader = ::open(fifo_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto opened = platform::WritableFile::open(fifo_path, platform::WritableFile::Open::Append);
    ::close(reader);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), IoError::Kind::InvalidInput);
#endif
}

TEST(JournalWriter, RecordedChunksReachTheJournalInTheirOrderWhileTheDownloadRuns) {
    test::TempDir folder;
    const auto journal = folder / "a.part.state";
    auto part = std::make_shared<LockedFile>(*platform::WritableFile::open(folder / "a.part", platform::WritableFile::Open::Keep));
    JournalWriter writer(*platform::WritableFile::open(journal, platform::WritableFile::Open::Append), part);
    writer.record(3);
    writer.record(1);
    // The committer writes them by itself, without a call to commit or finish.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_text(journal) != "3\n1\n" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(read_text(journal), "3\n1\n");
    writer.record(2);
    writer.commit();
    EXPECT_EQ(read_text(journal), "3\n1\n2\n");
    writer.record(0);
    EXPECT_TRUE(writer.finish().has_value());
    EXPECT_EQ(read_text(journal), "3\n1\n2\n0\n");
}

TEST(JournalWriter, APartFileThatCannotBeSyncedGetsNoLines) {
    // fdatasync refuses a character device, also for root: the bytes would not be durable.
    test::TempDir folder;
    const auto journal = folder / "a.part.state";
    auto part = std::make_shared<LockedFile>(*platform::WritableFile::open("/dev/null", platform::WritableFile::Open::Keep));
    JournalWriter writer(*platform::WritableFile::open(journal, platform::WritableFile::Open::Append), part);
    writer.record(0);
    writer.commit();
    writer.record(1);
    // The failed sync comes back from finish as an Io error. Neither 0 nor 1 may be in the
    // journal, because a later run would skip those chunks although their bytes might never have
    // reached the disk.
    auto finished = writer.finish();
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(read_text(journal), "");
}

}  // namespace
}  // namespace zelk::core
