/*
 * Checks reading, writing and copying at explicit offsets, the answers about existence and
 * creation, and the read counter for tests. The copy check is shared by two tests that differ in
 * where the source lies: beside the target, or on another file system, where the data goes through
 * a buffer.
 */
#include <gtest/gtest.h>

#include <sys/statfs.h>
#include <unistd.h>

#include "platform/positioned_file.h"
#include "support/temp_dir.h"

namespace zelk::platform {
namespace {

using test::TempDir;

// The multiplication alone would repeat every 256 bytes; mixing in i >> 9 changes the bytes with
// each block of 512. Byte 0 is 0 and byte 512 is 1, so a block copied to the wrong place shows up.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
    return bytes;
}

// The source file is left in place for the caller to remove. A failing ASSERT in here ends this
// function and not the test that called it.
void check_copy(const std::filesystem::path& source_path, const std::filesystem::path& target_path) {
    // More than one copy piece and more than one fallback buffer, at odd positions.
    auto bytes = pattern((std::size_t{3} << 20) + 12345);
    test::write_file(source_path, bytes);
    auto source = PositionedFile::open_read(source_path);
    auto target = PositionedFile::create_truncated(target_path);
    ASSERT_TRUE(source && target);
    ASSERT_TRUE(target->write_all_at(0, std::vector<std::uint8_t>{'h', 'e', 'a', 'd'}));
    // Source and target offsets differ, so swapping them would be noticed. Of 3158073 bytes,
    // 3158066 are copied to offset 4, so the target ends at 3158070, three bytes shorter than the
    // source, with "head" still in front.
    ASSERT_TRUE(target->copy_from(*source, 7, 4, bytes.size() - 7));
    ASSERT_TRUE(target->close());
    auto copied = test::read_file(target_path);
    ASSERT_EQ(copied.size(), bytes.size() - 3);
    EXPECT_TRUE(std::equal(bytes.begin() + 7, bytes.end(), copied.begin() + 4));
    // A source shorter than asked for is the end-of-file error, not a short copy.
    auto again = PositionedFile::create_truncated(target_path);
    ASSERT_TRUE(again);
    // Ten bytes are left from this position and twenty are asked for.
    auto past_end = again->copy_from(*source, bytes.size() - 10, 0, 20);
    ASSERT_FALSE(past_end);
    EXPECT_EQ(past_end.error().to_string(), "failed to fill whole buffer");
}

TEST(PositionedFile, CopiesRangesInsideOneFileSystem) {
    TempDir dir;
    check_copy(dir / "source", dir / "target");
}

TEST(PositionedFile, CopiesRangesAcrossFileSystemsThroughTheBuffer) {
    TempDir dir;
    struct statfs shm {};
    struct statfs tmp {};
    // The file system types are compared, so two separate file systems of the same type also lead
    // to a skip.
    if (::statfs("/dev/shm", &shm) != 0 || ::statfs(dir.path().c_str(), &tmp) != 0 || shm.f_type == tmp.f_type)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // This file lies outside the temporary folder and is removed by hand below. The process id
    // keeps runs at the same time apart.
    auto source = std::filesystem::path("/dev/shm") / ("zelk-copy-" + std::to_string(::getpid()));
    check_copy(source, dir / "target");
    std::filesystem::remove(source);
}

TEST(PositionedFile, ExistenceAndCreation) {
    TempDir dir;
    EXPECT_FALSE(*path_exists(dir / "missing"));
    // A missing parent folder is a plain "no", while a regular file standing where a folder should
    // be is an error, as the ENOTDIR below shows.
    EXPECT_FALSE(*path_exists(dir / "missing" / "deeper"));
    test::write_file(dir / "file", "x");
    EXPECT_TRUE(*path_exists(dir / "file"));
    auto through_file = path_exists(dir / "file" / "deeper");
    ASSERT_FALSE(through_file);
    EXPECT_EQ(through_file.error().os_code(), ENOTDIR);
    EXPECT_EQ(PositionedFile::create_new(dir / "file").error().kind(), IoError::Kind::AlreadyExists);
    // The refused creation must not have emptied the file that was there.
    EXPECT_EQ(test::read_file(dir / "file"), test::bytes_of("x"));
    EXPECT_EQ(PositionedFile::open_read(dir / "missing").error().kind(), IoError::Kind::NotFound);
}

TEST(PositionedFile, CountsTheReadsOfOneFileUnderAnyOfItsNames) {
    TempDir dir;
    test::write_file(dir / "other", pattern(100));
    count_reads_for_testing(dir / "counted");
    // Named before it exists: the file is recognised when it is opened.
    test::write_file(dir / "counted", pattern(5000));
    // The second name leads to the same file, so reads through it have to be added to the same
    // count.
    ASSERT_TRUE(link_path(dir / "counted", dir / "second name"));
    auto counted = PositionedFile::open_read(dir / "counted");
    auto linked = PositionedFile::open_read_write(dir / "second name");
    auto other = PositionedFile::open_read(dir / "other");
    ASSERT_TRUE(counted && linked && other);
    std::vector<std::uint8_t> buffer(1000);
    ASSERT_TRUE(counted->read_exact_at(0, buffer));
    // The file has 5000 bytes, so a read at 4500 yields 500 of the 1000 asked for, and those 500
    // are what is counted.
    ASSERT_EQ(linked->read_some_at(4500, buffer).value(), 500u);
    ASSERT_TRUE(other->read_exact_at(0, std::span(buffer).first(100)));
    auto copy = PositionedFile::create_truncated(dir / "copy");
    ASSERT_TRUE(copy && copy->copy_from(*counted, 1000, 0, 3000));
    // 1000 from the exact read, 500 from the short one and 3000 read by the copy; the 100 bytes of
    // the other file are left out.
    EXPECT_EQ(counted_read_bytes(), 4500u);

    // Naming a file again starts the count from zero, even when it is the same file.
    count_reads_for_testing(dir / "counted");
    EXPECT_EQ(counted_read_bytes(), 0u);
    ASSERT_TRUE(PositionedFile::open_read(dir / "counted")->read_exact_at(0, buffer));
    EXPECT_EQ(counted_read_bytes(), 1000u);
    // Without a named file nothing is counted. This also keeps the counter from running on into
    // later tests.
    count_reads_for_testing(std::nullopt);
    ASSERT_TRUE(PositionedFile::open_read(dir / "counted")->read_exact_at(0, buffer));
    EXPECT_EQ(counted_read_bytes(), 0u);
}

}  // namespace
}  // namespace zelk::platform
