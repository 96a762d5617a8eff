#include "platform/folder_lock.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelk::platform {
namespace {

TEST(FolderLockTest, OneHolderAtATimeUntilItEndsHoweverItEnds) {
    test::TempDir folder;
    {
        auto first = FolderLock::try_take(folder.path());
        ASSERT_TRUE(first && *first);
        // A second holder in the same process is refused at once, as another process is.
        auto second = FolderLock::try_take(folder.path());
        ASSERT_TRUE(second);
        EXPECT_FALSE(*second);
    }
    auto after_release = FolderLock::try_take(folder.path());
    ASSERT_TRUE(after_release && *after_release);
    after_release = std::optional<FolderLock>{};

    // A holder that is killed: the system lets go of the lock with the process.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = FolderLock::try_take(folder.path());
        const char answer = held && *held ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    auto while_held = FolderLock::try_take(folder.path());
    ASSERT_TRUE(while_held);
    EXPECT_FALSE(*while_held);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    auto after_kill = FolderLock::try_take(folder.path());
    ASSERT_TRUE(after_kill);
    EXPECT_TRUE(*after_kill);
    ::close(ready[0]);
    ::close(ready[1]);
}

// The self-update's lock beside the program and the game folder's lock may share a folder
// (the default game folder is the program's): neither hold stops the other.
TEST(FolderLockTest, ALockFileOfAnotherNameIsAHoldOfItsOwn) {
    test::TempDir folder;
    auto folder_hold = FolderLock::try_take(folder.path());
    ASSERT_TRUE(folder_hold && *folder_hold);
    auto named = FolderLock::try_take(folder.path(), ".other.lock");
    ASSERT_TRUE(named && *named);
    auto second_named = FolderLock::try_take(folder.path(), ".other.lock");
    ASSERT_TRUE(second_named);
    EXPECT_FALSE(*second_named);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / ".other.lock"));
}

TEST(FolderLockTest, ALinkPlantedAtTheLockFileIsNotFollowed) {
    test::TempDir folder;
    test::TempDir outside;
    test::write_file(outside / "victim", "outside");
    std::filesystem::create_symlink(outside / "victim", folder / FolderLock::file_name);
    auto refused = FolderLock::try_take(folder.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(test::read_file(outside / "victim"), test::bytes_of("outside"));
}

}  // namespace
}  // namespace zelk::platform
