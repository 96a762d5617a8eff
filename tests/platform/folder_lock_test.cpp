#include "platform/folder_lock.h"

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scoped_mount.h"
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

namespace zelk::platform {
namespace {

// What a try_take in a child process that runs as nobody gives, by its exit status.
enum ChildAnswer { kHeld = 10, kRefused = 11, kFailed = 12, kNoSecondUser = 13 };

int try_take_as_nobody(const std::filesystem::path& folder, std::string* failure = nullptr) {
    int report[2];
    if (::pipe(report) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kNoSecondUser);
        auto taken = FolderLock::try_take(folder);
        if (!taken) {
            const std::string text = taken.error().to_string();
            (void)!::write(report[1], text.data(), text.size());
        }
        ::_exit(!taken ? kFailed : *taken ? kHeld : kRefused);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (failure) *failure = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FolderLockTest, ALockFileOfAnotherUserIsHeldReadOnlyAndStillExcludes) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root";
    test::TempDir folder;
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0777), std::filesystem::perm_options::replace);
    { ASSERT_TRUE(FolderLock::try_take(folder.path())); }
    struct stat info {};
    ASSERT_EQ(::stat((folder / FolderLock::file_name).c_str(), &info), 0);
    ASSERT_EQ(info.st_uid, 0u);
    ASSERT_EQ(info.st_mode & 0777, 0644u);

    // The second user may not write the lock file: it is held through a read-only descriptor.
    std::string failure;
    EXPECT_EQ(try_take_as_nobody(folder.path(), &failure), kHeld) << failure;
    // That hold and a writer's hold exclude each other.
    {
        auto held = FolderLock::try_take(folder.path());
        ASSERT_TRUE(held && *held);
        EXPECT_EQ(try_take_as_nobody(folder.path()), kRefused);
    }

    // Where the lock file is missing and the folder is not the second user's to write in,
    // nothing is created: the folder itself is held. A lock file of another name is still
    // one that cannot be made, and the text names it and the step.
    std::filesystem::remove(folder / FolderLock::file_name);
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755), std::filesystem::perm_options::replace);
    EXPECT_EQ(try_take_as_nobody(folder.path(), &failure), kHeld) << failure;
    EXPECT_FALSE(std::filesystem::exists(folder / FolderLock::file_name));
    {
        auto held = FolderLock::try_take(folder.path());
        ASSERT_TRUE(held && *held);
        EXPECT_EQ(try_take_as_nobody(folder.path()), kRefused);
    }
}

// A folder that cannot be written and has no lock file: a read-only view of a writable one.
TEST(FolderLockTest, AFolderWithoutRoomForTheLockFileIsHeldItselfAgainstEveryHolder) {
    test::TempDir dir;
    const auto folder = dir / "game";
    const auto view = dir / "view";
    std::filesystem::create_directories(folder);
    const auto mount = test::ScopedMount::read_only_view(folder, view);
    if (!mount.mounted()) GTEST_SKIP() << "needs a read-only bind mount (root): " << mount.failure();
    {
        auto held = FolderLock::try_take(view);
        ASSERT_TRUE(held) << held.error().to_string();
        ASSERT_TRUE(*held);
        EXPECT_FALSE(std::filesystem::exists(folder / FolderLock::file_name));
        // Refused: one that makes the lock file in the writable folder, then one that finds it.
        for (const auto& other : {folder, view}) {
            auto refused = FolderLock::try_take(other);
            ASSERT_TRUE(refused) << refused.error().to_string();
            EXPECT_FALSE(*refused) << other;
        }
        // Another name is a hold of its own, and it needs its file.
        auto named = FolderLock::try_take(view, ".other.lock");
        ASSERT_FALSE(named);
        EXPECT_EQ(named.error().to_string(), "Failed to create the lock file " + (view / ".other.lock").string() +
                                                 ": Read-only file system (os error 30)");
    }
    // Once it is gone, the lock file made meanwhile is held through the view.
    auto after = FolderLock::try_take(view);
    ASSERT_TRUE(after && *after);
}

}  // namespace
}  // namespace zelk::platform
