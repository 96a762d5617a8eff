/*
 * Checks how the patcher's temporary folders are prepared on a POSIX system: which existing paths
 * are refused, who may enter a new folder, and how each game folder gets one of its own. The tests
 * work on real files and read owner and mode back with stat. The parts that need a second user run
 * only as root and are skipped otherwise.
 */
#include "core/patcher/work_folder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using test::TempDir;

// Turns either outcome into text, so one comparison covers both success and the full error
// message.
std::string error_of(const std::filesystem::path& folder) {
    auto result = prepare_private_folder(folder);
    return result ? "ready" : result.error().to_string();
}

TEST(WorkFolderTest, CreatesAPrivateFolderAndKeepsAnExistingOne) {
    TempDir dir;
    // The parent "tmp" does not exist yet, so it has to be created along the way.
    const auto folder = dir / "tmp" / "zelk_patcher";
    ASSERT_EQ(error_of(folder), "ready");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode; 0700 admits the owner and nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    test::write_file(folder / "left.thor", "from an earlier run");
    EXPECT_EQ(error_of(folder), "ready");
    EXPECT_EQ(test::read_file(folder / "left.thor"), test::bytes_of("from an earlier run"));
}

TEST(WorkFolderTest, RefusesALinkAFileAndAnotherUsersFolder) {
    TempDir dir;
    // The link leads to a real folder, so only a look at the link itself can tell it from one.
    std::filesystem::create_directory(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "link");
    EXPECT_EQ(error_of(dir / "link"),
              "IO error: Refusing the work folder " + (dir / "link").string() + ": it is a symbolic link");

    test::write_file(dir / "file", "x");
    EXPECT_EQ(error_of(dir / "file"), "IO error: Refusing the work folder " + (dir / "file").string() +
                                          ": it is not a folder");

    // Only root may give a folder away with chown. The link and file cases above have been checked
    // by then.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    std::filesystem::create_directory(dir / "planted");
    ASSERT_EQ(::chown((dir / "planted").c_str(), 65534, 65534), 0);
    EXPECT_EQ(error_of(dir / "planted"), "IO error: Refusing the work folder " + (dir / "planted").string() +
                                             ": it belongs to another user (uid 65534)");
}

TEST(WorkFolderTest, LiesUnderTheSystemTemporaryFolder) {
    TempDir dir;
    const test::ScopedEnvironment temporary("TMPDIR", dir.path().string());
    auto folder = prepare_work_folder();
    ASSERT_TRUE(folder) << folder.error().to_string();
    EXPECT_EQ(*folder, dir / "zelk_patcher");
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
}

TEST(WorkFolderTest, EachGameFolderDownloadsIntoAPrivateFolderOfItsOwn) {
    TempDir dir;
    const auto work = dir / "zelk_patcher";
    for (const char* name : {"one", "two"}) std::filesystem::create_directories(dir / "games" / name);
    std::filesystem::create_directory_symlink(dir / "games" / "one", dir / "shortcut");
    // A failure becomes a path starting with "failed: ", so it can be compared like a folder and
    // cannot pass for one.
    auto folder_of = [&](const std::filesystem::path& game) {
        auto folder = prepare_download_folder(work, game);
        return folder ? *folder : std::filesystem::path("failed: " + folder.error().to_string());
    };
    const auto one = folder_of(dir / "games" / "one");
    EXPECT_EQ(one.parent_path(), work);
    EXPECT_EQ(one.filename().string().size(), 16u) << one;
    struct stat info {};
    ASSERT_EQ(::stat(one.c_str(), &info), 0) << one;
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NE(folder_of(dir / "games" / "two"), one);
    // Another name for the same folder is the same folder.
    EXPECT_EQ(folder_of(dir / "shortcut"), one);
    // The path is resolved before the name is derived: two/../one and the link both lead to
    // games/one.
    EXPECT_EQ(folder_of(dir / "games" / "two" / ".." / "one"), one);
    EXPECT_EQ(folder_of(dir / "absent"), "failed: IO error: Failed to resolve the game folder " + (dir / "absent").string() +
                                             ": No such file or directory (os error 2)");
}

TEST(WorkFolderTest, EveryUserGetsAWorkFolderOfTheirOwnWithoutTmpdir) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root";
    const char* saved = std::getenv("TMPDIR");
    // Copied because the pointer from getenv may not outlast the change to the variable.
    const std::string saved_value = saved ? saved : "";
    ::unsetenv("TMPDIR");
    // Runs before the fork, so the first user's folder already exists and the child has its path
    // to compare with.
    auto first = prepare_work_folder();
    // The second user (nobody) runs in a child process, which reports by its exit status.
    pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, because setgid would be refused once setuid has given up
        // root. The child leaves through _exit, which skips the exit handlers it inherited.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
        auto second = prepare_work_folder();
        if (!second) _exit(3);
        struct stat info {};
        if (::stat(second->c_str(), &info) != 0 || info.st_uid != 65534) _exit(4);
        _exit(first && *second != *first ? 0 : 5);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Restored before the first assertion, since a failing ASSERT returns from the test at once.
    if (saved) ::setenv("TMPDIR", saved_value.c_str(), 1);
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no second user, 3: refused, 4: not the second user's, 5: shared";
}

}  // namespace
}  // namespace zelk::core
