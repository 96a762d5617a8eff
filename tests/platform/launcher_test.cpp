/*
 * Starts real processes through system_launcher() and checks what they were given. A probe program
 * is installed under the name to be started (the game, wine or xdg-open); once running, it leaves
 * a record of its arguments, folder, descriptors, session and pid, which the test waits for and
 * compares. Which program ran is told by whose record appears, so the Wine and link tests put
 * their own folder on the PATH first. The PATH and the current folder belong to the whole process
 * and are put back after use.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/launcher.h"
#include "support/launch_probe.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace zelk::platform {
namespace {

TEST(LauncherTest, StartsWithoutArgumentsOrFilesInItsFolderAndOwnSessionAndIsReaped) {
    // The probe's name ends in .exe, yet it is a native program: the record is awaited from the
    // probe itself, so no Wine stands between.
    test::TempDir dir;
    const auto program = test::install_launch_probe(dir / "bin" / "game.exe");
    std::filesystem::create_directories(dir / "work");

    // A descriptor that an exec would keep open.
    const int kept = ::open(dir.path().c_str(), O_RDONLY);
    // It is closed here after start_program has returned, so it is still open in this process
    // during the launch, and its absence from the record is the launcher's doing.
    ASSERT_GE(kept, 0);
    auto started = system_launcher().start_program(program, dir / "work");
    ::close(kept);
    ASSERT_TRUE(started) << started.error().error.to_string();

    auto record = test::wait_for_launch_record(program);
    ASSERT_TRUE(record);
    // canonical() resolves links in the temporary folder's path, since the folder a process
    // reports as its own has them resolved.
    EXPECT_EQ(record->working_directory, std::filesystem::canonical(dir / "work"));
    EXPECT_TRUE(record->arguments.empty());
    EXPECT_EQ(std::count(record->descriptors.begin(), record->descriptors.end(), kept), 0);
    // A process whose session id equals its pid leads that session, as after setsid. The next
    // check rules out the session of the test itself.
    EXPECT_EQ(record->session, record->pid);
    EXPECT_NE(record->session, ::getsid(0));
    // Still a zombie when nothing collected its status.
    EXPECT_TRUE(test::wait_until_reaped(record->pid));
}

// Relative paths are both seen from the patcher's folder, as Windows reads them.
TEST(LauncherTest, RelativeProgramAndFolderAreSeenFromTheCurrentFolder) {
    test::TempDir dir;
    const auto program = test::install_launch_probe(dir / "game" / "game.exe");
    const auto previous = std::filesystem::current_path();
    // The current folder is restored before the first assertion, because a failing ASSERT leaves
    // the function and later tests would go on from this folder.
    std::filesystem::current_path(dir.path());
    // The order of the steps in the launcher matters here: if it entered "game" first and looked
    // for the program afterwards, it would search for game/game/game.exe and find nothing.
    auto started = system_launcher().start_program("game/game.exe", "game");
    std::filesystem::current_path(previous);
    ASSERT_TRUE(started) << started.error().error.to_string();

    auto record = test::wait_for_launch_record(program);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->working_directory, std::filesystem::canonical(dir / "game"));
}

TEST(LauncherTest, StartFailuresCarryTheSystemError) {
    test::TempDir dir;
    test::write_file(dir / "plain.txt", "not a program");
    std::filesystem::create_directories(dir / "folder");
    // A program that does start, so in the case that uses it the missing working folder is the
    // sole cause of failure.
    const auto probe = test::install_launch_probe(dir / "probe");
    struct Case {
        std::filesystem::path program;
        std::filesystem::path working_directory;
        IoError::Kind kind;
    };
    // A missing file and a missing working folder both give NotFound. A file without execute
    // permission and a folder both give PermissionDenied, which is how exec answers for them.
    const Case cases[] = {
        {dir / "missing.exe", dir.path(), IoError::Kind::NotFound},
        {dir / "plain.txt", dir.path(), IoError::Kind::PermissionDenied},
        {dir / "folder", dir.path(), IoError::Kind::PermissionDenied},
        {probe, dir / "no such folder", IoError::Kind::NotFound},
    };
    for (const Case& c : cases) {
        auto started = system_launcher().start_program(c.program, c.working_directory);
        ASSERT_FALSE(started) << c.program;
        EXPECT_EQ(started.error().reason, StartFailure::Reason::Failed) << c.program;
        EXPECT_EQ(started.error().error.kind(), c.kind) << c.program << ": " << started.error().error.to_string();
    }
    // The probe would have left its record here had it been run in some other folder after the
    // requested one was not found.
    EXPECT_FALSE(std::filesystem::exists(probe.string() + ".record"));
}

// The smallest file that reads as a Windows program: "MZ", and at the offset its DOS header
// names (0x40 here), the "PE\0\0" signature.
std::string windows_program_header() {
    // 0x44 bytes are the 0x40 of the header and the 4 of the signature, so the signature ends
    // exactly at the end of the file.
    std::string bytes(0x44, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The offset is a little-endian number of four bytes at 0x3C. Its upper three are already zero
    // from the fill, so one byte sets it to 0x40.
    bytes[0x3C] = 0x40;
    // The length 4 is given because a plain C string would end at the first NUL: two bytes would
    // replace four and the file would shrink to 0x42.
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    return bytes;
}

// The probe plays Wine here, so the record shows what Wine is handed: the program's path as its
// one argument, and the requested folder, which is not the program's own.
TEST(LauncherTest, AWindowsProgramStartsThroughWineFromThePathInItsFolderAndSession) {
    test::TempDir dir;
    const auto wine = test::install_launch_probe(dir / "bin" / "wine");
    std::filesystem::create_directories(dir / "game");
    test::write_file(dir / "game" / "Ragnarok.exe", windows_program_header());
    std::filesystem::create_directories(dir / "work");
    // The first PATH entry is never created, so the search has to go on past a folder that does
    // not exist.
    test::ScopedEnvironment path("PATH", (dir / "empty").string() + ":" + (dir / "bin").string());

    auto started = system_launcher().start_program(dir / "game" / "Ragnarok.exe", dir / "work");
    ASSERT_TRUE(started) << started.error().error.to_string();

    auto record = test::wait_for_launch_record(wine);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, std::vector<std::string>{(dir / "game" / "Ragnarok.exe").string()});
    EXPECT_EQ(record->working_directory, std::filesystem::canonical(dir / "work"));
    EXPECT_EQ(record->session, record->pid);
    EXPECT_TRUE(test::wait_until_reaped(record->pid));
}

TEST(LauncherTest, WithoutWineAWindowsProgramFailsSayingWineIsNeeded) {
    test::TempDir dir;
    test::write_file(dir / "Ragnarok.exe", windows_program_header());
    // "MZ" alone, or a signature offset past the end, is not a Windows program: the system
    // tries to run the file itself and refuses it.
    std::string dos_only = windows_program_header();
    // The offset becomes 0x7F, past the 0x44 bytes of the file, so no signature can be found there
    // although "MZ" is in place.
    dos_only[0x3C] = 0x7F;
    // The execute permission set next is needed to reach the format check: without it exec would
    // stop at EACCES and never give ENOEXEC.
    test::write_file(dir / "dos.exe", dos_only);
    ::chmod((dir / "dos.exe").c_str(), 0755);
    // The PATH holds this one folder, which has no file called wine in it.
    test::ScopedEnvironment path("PATH", dir.path().string());

    auto started = system_launcher().start_program(dir / "Ragnarok.exe", dir.path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().reason, StartFailure::Reason::Failed);
    EXPECT_EQ(started.error().error.kind(), IoError::Kind::NotFound);
    EXPECT_EQ(started.error().error.to_string(),
              "Ragnarok.exe is a Windows program: Wine is needed to start it, and no wine was found on the PATH");

    auto refused = system_launcher().start_program(dir / "dos.exe", dir.path());
    ASSERT_FALSE(refused);
    // ENOEXEC comes from the system's exec, which shows that the file was tried directly and not
    // turned away with the message about Wine.
    EXPECT_EQ(refused.error().error.os_code(), ENOEXEC) << refused.error().error.to_string();
}

TEST(LauncherTest, LinkReachesTheOpenerAsOneArgumentWithoutAShell) {
    test::TempDir dir;
    const auto opener = test::install_launch_probe(dir / "bin" / "xdg-open");
    test::ScopedEnvironment path("PATH", (dir / "bin").string());
    // The link holds a space, both kinds of quote and the shell's own signs. A shell that read it
    // would split it, or run the touch and leave a file named "shell" behind, which is checked
    // below.
    const std::string url = "https://x.test/a b?q='1'&r=\"2\";$(touch " + (dir / "shell").string() + ")`id`|*";

    auto opened = system_launcher().open_link(url);
    ASSERT_TRUE(opened) << opened.error().to_string();

    auto record = test::wait_for_launch_record(opener);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, std::vector<std::string>{url});
    EXPECT_FALSE(std::filesystem::exists(dir / "shell"));
    EXPECT_TRUE(test::wait_until_reaped(record->pid));
}

TEST(LauncherTest, MissingOpenerIsAnError) {
    test::TempDir dir;
    // The folder is empty, so the search for the opener has nothing to find.
    test::ScopedEnvironment path("PATH", dir.path().string());
    auto opened = system_launcher().open_link("https://x.test/");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), IoError::Kind::NotFound);
}

}  // namespace
}  // namespace zelk::platform
