/*
 * Checks reading whole files under a size limit and opening files beneath a folder without leaving
 * it. Fifos are placed among the files to show that neither waits for a writer. Opening beneath a
 * folder exists in two forms, one using openat2 and one walking the path part by part; both run
 * over the same table, and they differ on links that stay inside the folder.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fifo_guard.h"
#include "support/temp_dir.h"

namespace zelk::platform {
namespace {

namespace fs = std::filesystem;

TEST(RegularFileTest, ReadsOnlyRegularFilesUpToTheirLimitWithoutWaiting) {
    test::TempDir dir;
    test::write_file(dir / "small.ini", "0123456789");
    fs::create_directory(dir / "folder");
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    test::FifoGuard fifo(dir / "fifo.ini");
    ASSERT_TRUE(fifo.made());

    using Result = tl::expected<std::string, std::string>;
    struct Case {
        fs::path path;
        std::uint64_t limit;
        Result expected;
    };
    const std::string small = (dir / "small.ini").string();
    // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9. The link to
    // /dev/zero is judged by what it leads to, and the message names the link's own path.
    const std::vector<Case> cases{
        {dir / "small.ini", 10, "0123456789"},
        {dir / "small.ini", 9, tl::unexpected(small + " is 10 bytes; the limit is 9")},
        {dir / "folder", 10, tl::unexpected(std::string("Is a directory (os error 21)"))},
        {dir / "fifo.ini", 10, tl::unexpected((dir / "fifo.ini").string() + " is not a regular file")},
        {dir / "zero.ini", 10, tl::unexpected((dir / "zero.ini").string() + " is not a regular file")},
        {dir / "missing.ini", 10, tl::unexpected(std::string("No such file or directory (os error 2)"))},
        // A file of the system that tells no size: the limit still holds while it is read.
        {"/proc/self/status", 16,
         tl::unexpected(std::string("/proc/self/status grew past the limit of 16 bytes while it was read"))},
    };
    for (const auto& c : cases) {
        const auto read = read_bounded_file(c.path, c.limit);
        // The error is turned into its text so that contents and failures can be compared with one
        // expected value.
        EXPECT_EQ(read.map_error([](const IoError& error) { return error.to_string(); }), c.expected) << c.path;
    }
    EXPECT_FALSE(fifo.released()) << "the reader waited on the fifo";
    // The texts above do not show the kind: a wrong sort of file is InvalidInput, one that is too
    // large is InvalidData.
    EXPECT_EQ(read_bounded_file(dir / "fifo.ini", 10).error().kind(), IoError::Kind::InvalidInput);
    EXPECT_EQ(read_bounded_file(dir / "small.ini", 9).error().kind(), IoError::Kind::InvalidData);
}

// The answers of open_beneath inside `folder`: the file's content, or the refusal.
using Opened = tl::expected<std::string, BeneathRefusal>;

// Takes either way of opening as a parameter, so both are judged alike. A file that opens but
// cannot be read gives a text that no case expects, so the failure shows its reason.
template <typename Open>
Opened opened(Open open, const fs::path& folder, const fs::path& relative) {
    auto file = open(folder, relative);
    if (!file) return tl::unexpected(file.error());
    auto content = file->read_all(64);
    return content ? *content : "unreadable: " + content.error().to_string();
}

// Asks the running kernel by trying the call on the current folder, since the header alone does
// not tell whether the call works here. Any failure counts as not available.
bool openat2_available() {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    const long descriptor = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (descriptor < 0) return false;
    ::close(static_cast<int>(descriptor));
    return true;
}

TEST(RegularFileTest, OpensBeneathAFolderRefusingEveryWayOut) {
    test::TempDir world;
    const fs::path folder = world / "scope";
    fs::create_directories(folder / "sub");
    test::write_file(folder / "a.txt", "a");
    test::write_file(folder / "sub" / "b.txt", "b");
    test::write_file(world / "secret.txt", "secret");
    // Seen from "sub" this leads to scope/a.txt, which is inside, while climb.txt below goes one
    // level further up and reaches world/secret.txt.
    fs::create_symlink("../a.txt", folder / "sub" / "inner.txt");
    fs::create_symlink("sub", folder / "linked");
    fs::create_symlink("../../secret.txt", folder / "sub" / "climb.txt");
    // The target is inside the folder, yet the link is refused both ways, because an absolute path
    // starts again from the root.
    fs::create_symlink(folder / "a.txt", folder / "absolute.txt");
    fs::create_symlink(world.path(), folder / "away");
    test::FifoGuard fifo(folder / "pipe");
    ASSERT_TRUE(fifo.made());

    const auto outside = tl::unexpected(BeneathRefusal::Outside);
    const auto missing = tl::unexpected(BeneathRefusal::Missing);
    const auto not_a_file = tl::unexpected(BeneathRefusal::NotAFile);
    struct Case {
        fs::path relative;
        Opened with_openat2;
        Opened by_components;  // refuses every link, inside or not
    };
    // A ".." is allowed while it stays inside: sub/../a.txt is a.txt, but sub/../../secret.txt
    // ends above the folder. A file used as a folder, as in a.txt/b.txt, counts as missing. The
    // empty path and "sub/.." name the folder itself, which is not a file.
    const std::vector<Case> cases{
        {"a.txt", "a", "a"},
        {"sub/b.txt", "b", "b"},
        {"sub/../a.txt", "a", "a"},
        {"./sub//b.txt", "b", "b"},
        {"sub/inner.txt", "a", outside},
        {"linked/b.txt", "b", outside},
        {"../secret.txt", outside, outside},
        {"sub/../../secret.txt", outside, outside},
        {"sub/climb.txt", outside, outside},
        {"absolute.txt", outside, outside},
        {"away/secret.txt", outside, outside},
        {"/etc/passwd", outside, outside},
        {"missing.txt", missing, missing},
        {"sub/missing/b.txt", missing, missing},
        {"a.txt/b.txt", missing, missing},
        {"sub", not_a_file, not_a_file},
        {"", not_a_file, not_a_file},
        {"sub/..", not_a_file, not_a_file},
        {"pipe", not_a_file, not_a_file},
    };
    const bool have_openat2 = openat2_available();
    for (const auto& c : cases) {
        EXPECT_EQ(opened(RegularFile::open_beneath_by_components, folder, c.relative), c.by_components) << c.relative;
        // The expected answers for open_beneath assume the call. The way by components is called
        // directly and checked on every system.
        if (have_openat2) {
            EXPECT_EQ(opened(RegularFile::open_beneath, folder, c.relative), c.with_openat2) << c.relative;
        }
    }
    EXPECT_FALSE(fifo.released()) << "opening waited on the fifo";
    // A starting folder that does not exist is reported as missing too, and not as a way out.
    EXPECT_EQ(opened(RegularFile::open_beneath, world / "missing", "a.txt"), missing);
    // The skip stands at the end so that everything that could be checked has already run.
    if (!have_openat2) GTEST_SKIP() << "openat2 is not available here; only the way without it was tested";
}

}  // namespace
}  // namespace zelk::platform
