/*
 * Tests how an apply context works out the path of its target archive, how archives are opened or
 * created through it, and how files that cannot be written are reported. A context made by create
 * is handed to open_or_create_grf, which keeps each opened archive in it, so later calls with
 * another spelling of the path reach the same object. The tests work on real files in temporary
 * folders. Child processes supply two states that the test process cannot make for itself: a save
 * cut off halfway, and a lock held by another program.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/log.h"
#include "core/apply/apply_context.h"
#include "core/apply/check_writable.h"
#include "formats/grf_reader.h"
#include "formats/grf_swap.h"
#include "lib/grf_builder.h"
#include "platform/exe_path.h"
#include "support/grf_contents.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using test::TempDir;

// Log target under which the messages about opening and creating are looked up. The warning about
// a restored backup comes under another target, "zelk_formats::grf".
constexpr std::string_view kTarget = "zelk_core::patcher";

TEST(ApplyContext, BaseDirectoryAndTargetPath) {
    Config config = default_config();
    config.app.game_directory = "/games/ro";
    config.patcher.target_grf = "data.grf";
    // With a game directory the executable's folder is never asked for.
    platform::set_exe_path_for_testing(std::filesystem::path("no-parent"));
    auto context = ApplyContext::create(config);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->base_dir, "/games/ro");
    EXPECT_EQ(context->target_grf_path, "/games/ro/data.grf");
    EXPECT_TRUE(context->archives.empty());

    // Now the executable's folder is needed, and "no-parent" has no folder part, so create fails.
    config.app.game_directory = std::nullopt;
    EXPECT_EQ(ApplyContext::create(config).error().to_string(), "IO error: Failed to get executable directory");
    platform::set_exe_path_for_testing(std::filesystem::path("/opt/zelk/zelk-patcher"));
    EXPECT_EQ(ApplyContext::create(config)->target_grf_path, "/opt/zelk/data.grf");

    // An empty game directory is not the same as none: it is used as it stands, which gives a
    // relative target path, and /opt/zelk is not consulted.
    config.app.game_directory = "";
    EXPECT_EQ(ApplyContext::create(config)->target_grf_path, "data.grf");
    // The substitute path lives outside the config, so it has to be taken away again or it would
    // outlast this test.
    platform::set_exe_path_for_testing(std::nullopt);
}

TEST(OpenOrCreateGrf, CreatesAMissingArchiveAndReturnsTheSameOneLater) {
    TempDir dir;
    auto context = *ApplyContext::create(dir.path().string(), "data.grf");
    log::Capture capture;
    auto created = open_or_create_grf(context, context.target_grf_path);
    ASSERT_TRUE(created);
    EXPECT_EQ(capture.messages(log::Level::Info, kTarget),
              std::vector<std::string>{"GRF not found, creating new: " + context.target_grf_path.string()});
    // The new archive is on disk at once, before any save.
    EXPECT_EQ(std::filesystem::file_size(context.target_grf_path), 46u);
    (*created)->patch_file("a.txt", std::vector<std::uint8_t>{'x'});

    std::filesystem::remove(context.target_grf_path);  // the context must not look at the file again
    // The backslash before the file name counts as a separator, so this is the path already
    // opened.
    auto again = open_or_create_grf(context, dir.path().string() + "\\data.grf");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *created);
    // The patch was added through the first result and is seen through the second, so both lead to
    // one object and no pending change is lost.
    EXPECT_EQ((*again)->pending_patches().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(context.target_grf_path));
    EXPECT_EQ(context.archives.size(), 1u);
    // A "." inside the path names no other file.
    EXPECT_EQ(*open_or_create_grf(context, dir / "." / "data.grf"), *created);
    EXPECT_EQ(*open_or_create_grf(context, dir.path().string() + "/./\\data.grf"), *created);
    EXPECT_EQ(context.archives.size(), 1u);
    // Letter case is significant: another file on this platform.
    EXPECT_NE(*open_or_create_grf(context, dir / "Data.grf"), *created);
}

TEST(ArchivePathLess, WindowsRulesMakeOneArchiveOfEverySpellingOfItsName) {
    struct Case {
        std::string a, b;
        bool exact, windows;  // one archive under each rules
    };
    // Windows rules fold the case and drop trailing dots and spaces in folder names too, as "SUB."
    // shows. ".." is not resolved, so "/Game/sub/../data.grf" stays a path of its own under both
    // rules. Nor may ".." lose a dot and turn into ".", which the last row checks.
    const Case cases[] = {
        {"/game/data.grf", "/game/data.grf", true, true},
        {"/game/data.grf", "/game\\data.grf", true, true},
        {"/game/data.grf", "/game/DATA.GRF", false, true},
        {"/game/data.grf", "/game/Data.grf", false, true},
        {"/game/data.grf", "/game/data.grf.", false, true},
        {"/game/data.grf", "/game/data.grf ", false, true},
        {"/game/data.grf", "/Game/sub/../data.grf", false, false},
        {"/game/sub/data.grf", "/game/SUB./data.grf", false, true},
        {"/game/data.grf", "/game/data.gr", false, false},
        {"/game/data.grf", "/game/data.grf.bak", false, false},
        {"../data.grf", "./data.grf", false, false},
    };
    for (const auto& item : cases) {
        for (auto [rules, same] : {std::pair{text::NameRules::Exact, item.exact},
                                   std::pair{text::NameRules::Windows, item.windows}}) {
            EXPECT_EQ(same_archive_path(item.a, item.b, rules), same) << item.a << " " << item.b;
            // An ordered container takes two keys for one when neither sorts before the other.
            // This order must therefore agree with same_archive_path in every row, or one file
            // could be held as two archives.
            const ArchivePathLess less{rules};
            EXPECT_EQ(!less(item.a, item.b) && !less(item.b, item.a), same) << item.a << " " << item.b;
        }
    }
}

TEST(OpenOrCreateGrf, OpensAnExistingArchive) {
    TempDir dir;
    ASSERT_TRUE(tools::GrfBuilder().add_file("data\\a.txt", "hello").write(dir / "data.grf"));
    auto context = *ApplyContext::create(dir.path().string(), "data.grf");
    log::Capture capture;
    auto archive = open_or_create_grf(context, context.target_grf_path);
    ASSERT_TRUE(archive);
    // The entry shows that the existing file was read and not replaced by an empty archive.
    EXPECT_TRUE((*archive)->entries().contains("data\\a.txt"));
    EXPECT_EQ(capture.messages(log::Level::Info, kTarget),
              std::vector<std::string>{"Opening existing GRF: " + context.target_grf_path.string()});
}

TEST(OpenOrCreateGrf, FailuresLeaveTheFileAndTheContextAlone) {
    TempDir dir;
    auto context = *ApplyContext::create(dir.path().string(), "data.grf");

    // Metadata that cannot be read (a file where a folder is expected) is an error, not a reason to create.
    test::write_file(dir / "file", "not a folder");
    log::Capture capture;
    auto blocked = open_or_create_grf(context, dir / "file" / "data.grf");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(test::read_file(dir / "file"), test::bytes_of("not a folder"));
    // Neither message appears: the call fails before it decides between opening and creating.
    EXPECT_TRUE(capture.messages(log::Level::Info, kTarget).empty());

    test::write_file(dir / "bad.grf", "Master of Disaster and more bytes than a header needs, surely");
    auto bad = open_or_create_grf(context, dir / "bad.grf");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "Format error: Invalid GRF header");
    EXPECT_EQ(test::read_file(dir / "bad.grf"),
              test::bytes_of("Master of Disaster and more bytes than a header needs, surely"));

    // The 15 bytes end before the header does, so this fails as a short read and not as an invalid
    // header.
    test::write_file(dir / "short.grf", "Master of Magic");
    EXPECT_EQ(open_or_create_grf(context, dir / "short.grf").error().to_string(),
              "Format error: IO error: failed to fill whole buffer");

    // The path exists, so nothing is created. The error kind is PatchFailed here, unlike the Io
    // error above for a path that could not be examined.
    std::filesystem::create_directory(dir / "folder.grf");
    auto folder = open_or_create_grf(context, dir / "folder.grf");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind(), CoreError::Kind::PatchFailed);
    // None of the four failures may leave an entry behind, or a later call for the same path would
    // find an archive that was never opened.
    EXPECT_TRUE(context.archives.empty());
}

TEST(OpenOrCreateGrf, ANewArchiveThatCannotBeWrittenLeavesNothing) {
    TempDir dir;
    // A file system of one page, filled: the new file is made, its header finds no room.
    const auto disk = test::ScopedMount::small_disk(dir / "full", "4k");
    if (!disk.mounted()) GTEST_SKIP() << "needs to mount a tmpfs (root): " << disk.failure();
    test::write_file(dir / "full" / "filler", std::string(4096, 'x'));
    auto context = *ApplyContext::create((dir / "full").string(), "data.grf");
    auto created = open_or_create_grf(context, context.target_grf_path);
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().to_string().find("No space left on device"), std::string::npos) << created.error().to_string();
    // The file was made before its header failed to fit. Left behind, it would be taken for an
    // existing archive next time and fail as too short.
    EXPECT_FALSE(std::filesystem::exists(context.target_grf_path));
    EXPECT_TRUE(context.archives.empty());
}

// Runs a save of the archive at path (one entry replaced) in a child process that dies
// between the save's two renames, where the file system has no hard links.
void save_and_crash_between_renames(const std::filesystem::path& path) {
    pid_t child = fork();
    if (child == 0) {
        auto archive = formats::open_grf(path);
        if (!archive) _exit(2);
        archive->patch_file("patched", std::vector<std::uint8_t>{'n', 'e', 'w'});
        formats::GrfSaveOptions options;
        // Refusing the link with EPERM imitates a file system without hard links and sends the
        // save down the path that uses two renames.
        options.swap.link = [](const std::filesystem::path&, const std::filesystem::path&) -> tl::expected<void, IoError> {
            return tl::unexpected(IoError::from_errno(EPERM));
        };
        int renames = 0;
        // The first rename really happens and moves the archive to its backup name. The second
        // ends the process instead, so nothing stands under the archive's own name. _exit runs no
        // destructors, so no cleanup hides the state a crash leaves.
        options.swap.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
            if (++renames == 2) _exit(0);
            return platform::rename_path(from, to);
        };
        (void)archive->save(options);
        // Reached only if the save returned without a second rename. Together with 2 for an
        // archive that did not open, the exit codes tell a broken setup from the intended crash,
        // which gives 0.
        _exit(3);
    }
    int status = 0;
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller checks
    // the files for itself.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(OpenOrCreateGrf, AnArchiveLeftOnlyAsItsBackupIsRestoredBeforeAnythingIsCreated) {
    TempDir dir;
    auto context = *ApplyContext::create(dir.path().string(), "data.grf");
    const auto path = context.target_grf_path;
    const auto backup = dir / "data.grf.bak";
    ASSERT_TRUE(tools::GrfBuilder().add_file("kept", "untouched").add_file("patched", "old").write(path));
    save_and_crash_between_renames(path);
    // These two checks make sure that the crash left the wanted state: no archive, only its
    // backup.
    ASSERT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(std::filesystem::exists(backup));

    log::Capture capture;
    auto archive = open_or_create_grf(context, path);
    ASSERT_TRUE(archive) << archive.error().to_string();
    EXPECT_EQ(capture.messages(log::Level::Warn, "zelk_formats::grf"),
              std::vector<std::string>{path.string() + " was missing after an interrupted save: restored it from " +
                                       backup.string()});
    (*archive)->patch_file("added", std::vector<std::uint8_t>{'a'});
    ASSERT_TRUE((*archive)->save());
    // "kept" proves that the backup was restored and not replaced by an empty archive. "patched"
    // is still "old" because the interrupted save never put its new file in place.
    EXPECT_EQ(test::grf_texts(path),
              (std::map<std::string, std::string>{{"added", "a"}, {"kept", "untouched"}, {"patched", "old"}}));
    // The backup goes once a save has completed.
    EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST(OpenOrCreateGrf, ABackupThatIsNoArchiveIsLeftAlone) {
    TempDir dir;
    auto context = *ApplyContext::create(dir.path().string(), "data.grf");
    // An interrupted save leaves its backup under this same name, so a foreign file here could be
    // mistaken for one. It must neither be restored nor be overwritten or removed by the two saves
    // below.
    const auto backup = dir / "data.grf.bak";
    test::write_file(backup, "not an archive");
    auto archive = open_or_create_grf(context, context.target_grf_path);
    ASSERT_TRUE(archive);
    EXPECT_TRUE((*archive)->entries().empty());
    (*archive)->patch_file("added", std::vector<std::uint8_t>{'a'});
    ASSERT_TRUE((*archive)->save());
    (*archive)->patch_file("again", std::vector<std::uint8_t>{'b'});
    ASSERT_TRUE((*archive)->save());
    EXPECT_EQ(test::grf_texts(context.target_grf_path),
              (std::map<std::string, std::string>{{"added", "a"}, {"again", "b"}}));
    EXPECT_EQ(test::read_file(backup), test::bytes_of("not an archive"));
}

// Holds a write lock on path from a child process until the returned pipe is closed.
pid_t hold_write_lock(const std::filesystem::path& path, int& release) {
    // The child reports over "ready" whether it got the lock, then blocks on "hold" until the
    // parent closes its end. A second process is needed because fcntl locks belong to a process
    // and never conflict with its own.
    int ready[2];
    int hold[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(hold), 0);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // The child must close its copy of the write end. Otherwise its read below would never see
        // the end of the pipe and it would wait forever.
        close(hold[1]);
        int descriptor = ::open(path.c_str(), O_RDWR);
        // Start and length stay zero, and with SEEK_SET that locks the whole file, however long it
        // is.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        int status = (descriptor >= 0 && fcntl(descriptor, F_SETLK, &lock) == 0) ? 0 : 1;
        char byte = static_cast<char>(status);
        (void)!write(ready[1], &byte, 1);
        (void)!read(hold[0], &byte, 1);
        // The lock ends with the process.
        _exit(status);
    }
    // Without this the read below could hang if the child died before writing, as the parent
    // itself would keep the pipe open.
    close(ready[1]);
    close(hold[0]);
    // Starts as a failure, so a read that brings nothing is not taken for success.
    char byte = 1;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 0);
    close(ready[0]);
    // The caller now owns this descriptor: it has to close it to let the child go, and then wait
    // for the child.
    release = hold[1];
    return child;
}

TEST(CheckWritable, LockedMissingAndFolder) {
    TempDir dir;
    auto path = dir / "data.grf";
    test::write_file(path, "contents stay");
    EXPECT_TRUE(check_writable(path));

    int release = -1;
    pid_t child = hold_write_lock(path, release);
    // Both calls run while the lock is held, but their results are checked only after the child is
    // gone. An ASSERT that returned early would otherwise leave the child waiting.
    auto locked = check_writable(path);
    auto context = *ApplyContext::create(dir.path().string(), "data.grf");
    auto opened = open_or_create_grf(context, path);
    close(release);
    int status = 0;
    // Waiting makes sure that the lock is released before the file is tried again below.
    waitpid(child, &status, 0);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().to_string(),
              "Patch failed: data.grf is locked by another program. Close Ragnarok (and any GRF editor) before "
              "patching.");
    ASSERT_FALSE(opened);
    // The file holds no archive, so getting the lock error and not a format error shows that the
    // lock is tested before the contents are read.
    EXPECT_EQ(opened.error(), locked.error());
    EXPECT_TRUE(check_writable(path));  // the lock went with the child
    EXPECT_EQ(test::read_file(path), test::bytes_of("contents stay"));

    auto missing = dir / "missing" / "data.grf";
    // Checking a path must not create anything: a missing folder is reported and stays missing.
    EXPECT_EQ(check_writable(missing).error().to_string(),
              "Patch failed: Cannot open " + missing.string() + " for writing: No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(missing));
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(check_writable(dir / "folder").error().to_string(),
              "Patch failed: Cannot open " + (dir / "folder").string() + " for writing: Is a directory (os error 21)");
}

}  // namespace
}  // namespace zelk::core
