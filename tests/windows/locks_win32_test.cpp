// The Win32 folder lock, work files and program swap: holds that end with their holder's
// process (the self-update's beside the program too), replacement of a file that is still
// open, and the two moves of a program swap.
#include <windows.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/services/self_update/release_update.h"
#include "platform/folder_lock.h"
#include "platform/positioned_file.h"
#include "platform/program_swap.h"
#include "platform/whole_file.h"
#include "platform/work_file.h"
#include "support/temp_dir.h"

namespace zelk::platform {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The view borrows the text's storage, so the text must outlive it; the callers pass string
// literals, which last for the whole run. The literal's terminating null is not counted: "new "
// gives four bytes.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const fs::path& path) {
    const auto data = test::read_file(path);
    return std::string(data.begin(), data.end());
}

// A holder process (tests/windows/holder_win32.cpp), killed when the object goes.
class Holder {
public:
    // Starts `program` (the holder, or a copy of it) with the arguments and waits until it
    // holds; the ready file's text is then in record().
    Holder(const fs::path& program, const std::wstring& arguments, const fs::path& ready) {
        // CreateProcessW does not add the program's name to the line, so it is written here to
        // become argv[0]. The ready file has to come last, because the holder takes argv[argc - 1]
        // for it. Quotes keep paths with spaces whole: lock "C:\t" with the ready path gives the
        // holder argc 4.
        std::wstring line = L"\"" + program.wstring() + L"\" " + arguments + L" \"" + ready.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        // CreateProcessW may write into the command line, hence the writable buffer of a local
        // string. If the start fails, the constructor just returns and record_ stays empty, which
        // the tests assert on.
        if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process_))
            return;
        ::CloseHandle(process_.hThread);
        // The limit keeps a holder that hangs from hanging the tests; when it runs out, record_ is
        // still empty.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // A failed read only means another round. The ready file gets its name by a rename
            // after the hold is taken, so the first read that succeeds has the whole record and
            // proves the hold.
            if (auto text = read_whole_file(ready)) {
                record_ = *text;
                return;
            }
            // This wait is both the 20 ms pause between reads and the check for a holder that has
            // ended. One that cannot take its lock returns 3 without writing the ready file, so
            // the loop stops here and not after the full minute.
            if (::WaitForSingleObject(process_.hProcess, 20) == WAIT_OBJECT_0) return;
        }
    }
    // A copy would own the same process handle, and both objects would terminate the process and
    // close the handle.
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { kill(); }

    // Empty when the holder never reported its hold. Otherwise "held" for lock and wait, and for
    // work the name of the work file without its folder.
    const std::optional<std::string>& record() const { return record_; }
    // TerminateProcess returns before the process is gone, and its handles go only with it. The
    // wait lets a test take the lock directly after this call. A null handle makes a second call
    // do nothing, such as the destructor's after an explicit kill.
    void kill() {
        if (!process_.hProcess) return;
        ::TerminateProcess(process_.hProcess, 9);
        ::WaitForSingleObject(process_.hProcess, INFINITE);
        ::CloseHandle(process_.hProcess);
        process_.hProcess = nullptr;
    }

private:
    // Zeroed, so that hProcess is null until a process has been started.
    PROCESS_INFORMATION process_{};
    std::optional<std::string> record_;
};

TEST(Win32FolderLock, OneHolderAtATimeUntilItEndsHoweverItEnds) {
    TempDir folder;
    {
        auto first = FolderLock::try_take(folder.path());
        // The result has two levels: the outer one fails with a system error, the inner one is
        // empty when the lock is held by another.
        ASSERT_TRUE(first && *first) << (first ? "held" : first.error().to_string());
        auto second = FolderLock::try_take(folder.path());
        ASSERT_TRUE(second);
        EXPECT_FALSE(*second);
        // The lock file stays readable to others while it is held.
        EXPECT_TRUE(read_whole_file(folder / FolderLock::file_name));
    }
    {
        // The end of the block above destroyed the first lock, and that alone has to free the
        // folder.
        auto after_release = FolderLock::try_take(folder.path());
        ASSERT_TRUE(after_release && *after_release);
    }

    // Without a NAME argument the holder locks FolderLock::file_name.
    Holder holder(ZELK_WIN32_HOLDER_EXE, L"lock \"" + folder.path().wstring() + L"\"", folder / "ready");
    ASSERT_EQ(holder.record(), "held");
    auto while_held = FolderLock::try_take(folder.path());
    ASSERT_TRUE(while_held);
    EXPECT_FALSE(*while_held);
    // A terminated process runs no destructors, so the lock has to be freed by the system closing
    // the process's handles, not by FolderLock's own release.
    holder.kill();
    auto after_kill = FolderLock::try_take(folder.path());
    ASSERT_TRUE(after_kill);
    EXPECT_TRUE(*after_kill);
}

TEST(Win32FolderLock, AMissingFolderIsTheSystemsError) {
    TempDir folder;
    auto missing = FolderLock::try_take(folder / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), IoError::Kind::NotFound);
}

TEST(Win32FolderLock, AReadOnlyLockFileIsHeldAndStillExcludes) {
    TempDir folder;
    { ASSERT_TRUE(FolderLock::try_take(folder.path())); }
    const fs::path lock = folder / FolderLock::file_name;
    // The lock file outlives its hold: this call would fail if the release above had deleted it.
    ASSERT_TRUE(::SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_READONLY));
    {
        auto first = FolderLock::try_take(folder.path());
        ASSERT_TRUE(first && *first) << (first ? "refused" : first.error().to_string());
        auto second = FolderLock::try_take(folder.path());
        ASSERT_TRUE(second);
        EXPECT_FALSE(*second);
    }
    // Windows refuses a plain delete of a read-only file, so the attribute is taken off again
    // before the test ends.
    ASSERT_TRUE(::SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_NORMAL));
}

// Another process updating the program in this folder: an update here fails at once, before
// its first request, and goes on once that process has ended.
TEST(Win32UpdateLock, AnUpdateWhileAnotherProcessUpdatesFailsAtOnce) {
    TempDir folder;
    const fs::path executable = folder / "zelk-patcher.exe";
    test::write_file(executable, "MZ the running program");
    // The lock's name is passed as the optional NAME, which makes argc 5 in the holder. It is not
    // quoted, so it must not contain a space.
    Holder other(ZELK_WIN32_HOLDER_EXE,
                 L"lock \"" + folder.path().wstring() + L"\" " + fs::path(core::update_lock_name).wstring(),
                 folder / "ready");
    ASSERT_EQ(other.record(), "held");
    auto client = core::HttpClient::create(core::update_client_options());
    ASSERT_TRUE(client);
    std::ostringstream output;
    // Nothing listens at the releases address: only an update that got past the lock reaches it.
    const core::ReleaseEnvironment environment{"http://127.0.0.1:9", "x86_64-pc-windows-msvc", executable, nullptr, output};
    const core::ReleaseSource source{"acme", "zelk", "zelk-patcher", "1.0.1"};
    auto refused = core::run_release_update(**client, environment, source);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "An update of " + executable.string() + " is in progress elsewhere; this one changed nothing");
    // The refusal comes before the update has reported anything.
    EXPECT_EQ(output.str(), "");

    other.kill();
    // This call fails as well, but the different error is the point: the same arguments now get
    // past the lock and as far as the request, which finds no server.
    auto after = core::run_release_update(**client, environment, source);
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().text().starts_with("Failed to ask for the latest release")) << after.error().text();
    EXPECT_EQ(text_of(executable), "MZ the running program");
}

// The target is either closed or, as the patch run keeps its archive, still open.
void commit_replaces_the_target(bool target_open) {
    TempDir dir;
    const fs::path target = dir / "data.grf";
    test::write_file(target, "old contents");
    // Declared outside the if, so that the handle stays open through the commit and the reads at
    // the end.
    std::optional<PositionedFile> archive;
    if (target_open) {
        auto opened = PositionedFile::open_read(target);
        ASSERT_TRUE(opened) << opened.error().to_string();
        archive = std::move(*opened);
    }

    auto work = WorkFile::create(target);
    ASSERT_TRUE(work) << work.error().to_string();
    EXPECT_EQ(work->path().parent_path(), target.parent_path());
    const std::string name = work->path().filename().string();
    EXPECT_TRUE(name.starts_with("data.grf.tmp-")) << name;
    // Six characters follow the prefix: "data.grf.tmp-" has 13, so the whole name has 19.
    EXPECT_EQ(name.size(), std::string("data.grf.tmp-").size() + 6);
    ASSERT_TRUE(work->append(bytes("new ")));
    ASSERT_TRUE(work->append(bytes("contents")));
    // A second writer of the same target gets a file of its own and leaves this one be.
    {
        // Creating a work file also clears leftovers of the same target, so this call must tell
        // that the first one is still in use. The second file is never committed and goes with its
        // object at the end of the block.
        auto other = WorkFile::create(target);
        ASSERT_TRUE(other) << other.error().to_string();
        EXPECT_NE(other->path(), work->path());
        EXPECT_TRUE(fs::exists(work->path()));
    }
    const auto committed = work->commit();
    ASSERT_TRUE(committed) << committed.error().to_string();
    EXPECT_EQ(text_of(target), "new contents");
    // Nothing is left over: the first work file became the target and the second was removed
    // uncommitted.
    EXPECT_EQ(test::work_files_of(target), std::vector<std::string>{});
    // The committed file stays readable through the work file's handle, and an archive
    // handle opened before goes on reading the file it opened.
    std::string seen(3, '\0');
    ASSERT_TRUE(work->file().read_exact_at(0, std::span(reinterpret_cast<std::uint8_t*>(seen.data()), seen.size())));
    EXPECT_EQ(seen, "new");
    if (archive) {
        // Replacing the target gives its name to another file; the old contents last as long as
        // this handle does.
        ASSERT_TRUE(archive->read_exact_at(0, std::span(reinterpret_cast<std::uint8_t*>(seen.data()), seen.size())));
        EXPECT_EQ(seen, "old");
    }
}

TEST(Win32WorkFile, CommitReplacesTheTarget) { commit_replaces_the_target(false); }

TEST(Win32WorkFile, CommitReplacesATargetThatIsStillOpen) { commit_replaces_the_target(true); }

TEST(Win32WorkFile, AnUncommittedWorkFileIsRemovedAndAMissingFolderNamed) {
    TempDir dir;
    const fs::path target = dir / "config.yml";
    // The path is copied out because the work file object is gone when it is checked.
    fs::path left;
    {
        auto work = WorkFile::create(target);
        ASSERT_TRUE(work) << work.error().to_string();
        ASSERT_TRUE(work->append(bytes("half")));
        left = work->path();
        EXPECT_TRUE(fs::exists(left));
    }
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(target));

    auto missing = WorkFile::create(dir / "absent" / "config.yml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), IoError::Kind::NotFound);
    // The message names the target the caller asked for, not the generated name of the work file.
    EXPECT_TRUE(missing.error().to_string().starts_with("Failed to create a work file for " +
                                                        (dir / "absent" / "config.yml").string() + ": "))
        << missing.error().to_string();
}

TEST(Win32WorkFile, LeftoversOfEndedWritersGoAndALiveWritersStays) {
    TempDir dir;
    const fs::path target = dir / "DATA.INI";
    test::write_file(target, "[Data]\n");
    // Started first, so its file has to survive two later calls to WorkFile::create: the one in
    // the second holder and the one in this test.
    Holder live(ZELK_WIN32_HOLDER_EXE, L"work \"" + target.wstring() + L"\"", dir / "ready-live");
    ASSERT_TRUE(live.record());
    const std::string held = *live.record();
    std::string killed_name;
    {
        // The end of the block kills this holder, so WorkFile's destructor never runs there.
        Holder killed(ZELK_WIN32_HOLDER_EXE, L"work \"" + target.wstring() + L"\"", dir / "ready-killed");
        ASSERT_TRUE(killed.record());
        killed_name = *killed.record();
    }
    // Names of the pattern left by no writer, and ones the pattern does not cover.
    test::write_file(dir / "DATA.INI.tmp-AAAAAA", "left");
    // Each name misses the pattern in one way: five characters, seven, one that is not a letter or
    // digit, and another target's name.
    const std::vector<std::string> kept_names = {"DATA.INI.tmp-AAAAA", "DATA.INI.tmp-AAAAAAA", "DATA.INI.tmp-AA_AAA",
                                                 "OTHER.INI.tmp-AAAAAA"};
    for (const auto& name : kept_names) test::write_file(dir / name, "kept");
    // This name fits the pattern but belongs to a folder. It is empty, so that a removal would not
    // fail merely because of its contents.
    fs::create_directory(dir / "DATA.INI.tmp-BBBBBB");

    auto work = WorkFile::create(target);
    ASSERT_TRUE(work) << work.error().to_string();
    EXPECT_FALSE(fs::exists(dir / killed_name)) << killed_name;
    EXPECT_FALSE(fs::exists(dir / "DATA.INI.tmp-AAAAAA"));
    // "partial" is what the holder appended; its file is whole and readable while the holder still
    // has it open.
    EXPECT_EQ(text_of(dir / held), "partial");
    for (const auto& name : kept_names) EXPECT_EQ(text_of(dir / name), "kept") << name;
    EXPECT_TRUE(fs::is_directory(dir / "DATA.INI.tmp-BBBBBB"));
    EXPECT_EQ(text_of(target), "[Data]\n");
}

struct SwapCase {
    const char* name;
    bool old_name_taken;   // a file from an earlier swap is at old_name
    bool fail_second_move; // the new program cannot take the executable's name
};

class Win32ProgramSwap : public ::testing::TestWithParam<SwapCase> {};

TEST_P(Win32ProgramSwap, TheRunningProgramMovesAsideAndComesBackOnFailure) {
    const SwapCase& swap = GetParam();
    TempDir dir;
    const fs::path executable = dir / "zelk-patcher.exe";
    const fs::path old_name = dir / "zelk-patcher.exe.old";
    // A real program is needed here, as it is started from the very name that the swap replaces.
    fs::copy_file(ZELK_WIN32_HOLDER_EXE, executable);
    const auto old_program = test::read_file(executable);
    if (swap.old_name_taken) test::write_file(old_name, "earlier");
    // Running, so the system holds the program's file as it does the patcher's own.
    Holder running(executable, L"wait", dir / "ready");
    ASSERT_EQ(running.record(), "held");

    auto new_program = WorkFile::create(executable);
    ASSERT_TRUE(new_program) << new_program.error().to_string();
    ASSERT_TRUE(new_program->append(bytes("MZ the new program")));
    // Finished but not committed: bringing the file to the executable's name is the second move of
    // the swap.
    ASSERT_TRUE(new_program->finish());
    ProgramSwapOperations operations;
    int moves = 0;
    // Stands in for the rename to count the moves. The first takes the executable to old_name, the
    // second the new program to the executable's name. The count goes up before the flag is looked
    // at, so it is right in every case. A refused move touches nothing on disk.
    operations.rename = [&](const fs::path& from, const fs::path& to) -> tl::expected<void, IoError> {
        if (++moves == 2 && swap.fail_second_move) return tl::unexpected(IoError::custom(IoError::Kind::Other, "refused"));
        return rename_path(from, to);
    };
    auto swapped = swap_in_program(*new_program, executable, old_name, operations);
    if (swap.fail_second_move) {
        ASSERT_FALSE(swapped);
        EXPECT_EQ(swapped.error().step, ProgramSwapError::Step::PutNew);
        EXPECT_EQ(test::read_file(executable), old_program);
        // The old program has moved back from this name. An "earlier" file that was here is gone
        // too, since the first move took its place.
        EXPECT_FALSE(fs::exists(old_name));
        EXPECT_TRUE(fs::exists(new_program->path()));
    } else {
        ASSERT_TRUE(swapped) << swapped.error().error.to_string();
        EXPECT_EQ(text_of(executable), "MZ the new program");
        EXPECT_EQ(test::read_file(old_name), old_program);
        EXPECT_EQ(test::work_files_of(executable), std::vector<std::string>{});
    }
    // Two in the failing cases also: putting the old program back does not go through
    // operations.rename, or the count would be 3.
    EXPECT_EQ(moves, 2);
}

// The cases cover both flags in all four combinations. Each name becomes part of a test's name,
// where GoogleTest allows no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, Win32ProgramSwap,
                         ::testing::Values(SwapCase{"First", false, false}, SwapCase{"OverAnEarlierOld", true, false},
                                           SwapCase{"SecondMoveFails", false, true},
                                           SwapCase{"SecondMoveFailsOverAnEarlierOld", true, true}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Win32ProgramSwapFolder, AFolderAtTheOldNameStopsTheSwapBeforeAnythingMoved) {
    TempDir dir;
    const fs::path executable = dir / "zelk-patcher.exe";
    // Plain text will do, because this program is never started.
    test::write_file(executable, "MZ the old program");
    fs::create_directory(dir / "zelk-patcher.exe.old");
    auto new_program = WorkFile::create(executable);
    ASSERT_TRUE(new_program);
    ASSERT_TRUE(new_program->append(bytes("MZ the new program")));
    ASSERT_TRUE(new_program->finish());
    auto swapped = swap_in_program(*new_program, executable, dir / "zelk-patcher.exe.old");
    ASSERT_FALSE(swapped);
    // KeepOld is the step that moves the old program aside, so the executable's name was never
    // vacant.
    EXPECT_EQ(swapped.error().step, ProgramSwapError::Step::KeepOld);
    EXPECT_EQ(text_of(executable), "MZ the old program");
    EXPECT_TRUE(fs::is_directory(dir / "zelk-patcher.exe.old"));
    EXPECT_TRUE(fs::exists(new_program->path()));
}

}  // namespace
}  // namespace zelk::platform
