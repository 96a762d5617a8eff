#include "core/apply/thor_applier.h"

#include <set>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/zlib_stream.h"
#include "core/apply/apply_context.h"
#include "core/apply/patch_apply.h"
#include "lib/grf_builder.h"
#include "lib/thor_builder.h"
#include "platform/exe_path.h"
#include "platform/folder_lock.h"
#include "platform/name_rules.h"
#include "support/grf_contents.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using tools::GrfBuilder;
using tools::ThorBuilder;
using tools::ThorEntryInput;

// Captured messages are filtered by this log target, so lines logged under other targets cannot
// upset the exact comparisons.
constexpr std::string_view kTarget = "zelk_core::patcher";

// Text makes a failed comparison print readable characters instead of a list of byte values.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The temporary folder is both the game folder and the place of patch.thor. Googletest builds a
// new fixture object for each test, so neither files nor open archives carry over from one test to
// the next.
class ThorApplierTest : public ::testing::Test {
protected:
    // Reads dir_ while building context_, which works because members are initialised in the order
    // of their declaration.
    ThorApplierTest() : context_(*ApplyContext::create(dir_.path().string(), "data.grf")) {}
    // The injected executable path is not part of the fixture and would outlive it. Resetting it
    // here also covers a test that an ASSERT ended early.
    ~ThorApplierTest() override { platform::set_exe_path_for_testing(std::nullopt); }

    // Uses EXPECT for the write because ASSERT needs a function that returns void. A second call
    // in the same test replaces the patch file of the first.
    CoreResult<void> apply(const ThorBuilder& builder) {
        auto written = builder.write(dir_ / "patch.thor");
        EXPECT_TRUE(written) << written.error();
        return apply_thor_patch(dir_ / "patch.thor", context_);
    }
    // For patches that must be refused. If the patch is applied after all, the marker text is
    // returned, because a successful result has no error to read.
    std::string apply_error(const ThorBuilder& builder) {
        auto result = apply(builder);
        EXPECT_FALSE(result);
        return result ? "<applied>" : result.error().to_string();
    }
    // Expects the applier to have opened the archive under exactly this path; the reference leads
    // to the queue that save() later writes out.
    formats::GrfArchive& archive(const std::filesystem::path& path) {
        EXPECT_TRUE(context_.archives.contains(path)) << path;
        return context_.archives.at(path);
    }
    std::filesystem::path grf() const { return context_.target_grf_path; }

    // Must stay declared before context_, whose initialiser reads the folder's path.
    test::TempDir dir_;
    ApplyContext context_;
};

TEST_F(ThorApplierTest, MergeTargets) {
    struct Case {
        std::string target;  // windows-1252 bytes
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"", "data.grf"},
        {"   ", "data.grf"},
        {"\xA0\t", "data.grf"},  // NBSP and a tab are white space too
        {" other.grf ", "other.grf"},
        {"sub\\extra.grf", "sub/extra.grf"},
    };
    std::filesystem::create_directories(dir_ / "sub");
    for (const auto& c : cases) {
        context_.archives.clear();
        log::Capture capture;
        ASSERT_TRUE(apply(ThorBuilder::merging(c.target).add_file("a.txt", "x"))) << c.target;
        auto path = dir_ / c.expected;
        EXPECT_EQ(archive(path).pending_patches().size(), 1u);
        EXPECT_EQ(capture.messages(log::Level::Info, kTarget).front(), "THOR patch merges into GRF: " + std::filesystem::path(path).make_preferred().string());
    }
    context_.archives.clear();
    EXPECT_EQ(apply_error(ThorBuilder::merging(std::string("data.grf\0.bak", 13)).add_file("a.txt", "x")),
              "Patch failed: THOR target name 'data.grf\\0.bak' contains a NUL character, which a file name cannot hold");
    EXPECT_TRUE(context_.archives.empty());
    for (std::string target : {"..\\up.grf", "c:evil.grf"})
        EXPECT_EQ(apply_error(ThorBuilder::merging(target).add_file("a.txt", "x")),
                  "Patch failed: Patch entry '" + target + "' tries to escape the game directory");
}

TEST_F(ThorApplierTest, MergeQueuesFilesAndRemovalsInOrderAndSkipsIntegrityFiles) {
    ASSERT_TRUE(GrfBuilder().add_file("data\\keep.txt", "kept").add_file("data\\old.txt", "old").write(grf()));
    auto builder = ThorBuilder::merging();
    builder.add_file("data\\new.txt", "first").add_removal("data\\old.txt").add_removal("data\\absent.txt");
    // These three names differ only in case and are all passed over, for additions and removals
    // alike.
    builder.add_file("data.integrity", "skip").add_file("DATA.Integrity", "skip").add_removal("data.INTEGRITY");
    // The skip applies to the whole entry name, so the same file name below data is an ordinary
    // entry. The last name differs from the first one only in its slash and addresses the same
    // archive entry.
    builder.add_file("data\\data.integrity", "not skipped").add_file("data/new.txt", "second");
    log::Capture capture;
    ASSERT_TRUE(apply(builder));
    // Eight entries give five entry lines: the three skipped ones leave no trace at this level,
    // and removing the absent file is logged like any other removal.
    EXPECT_EQ(capture.messages(log::Level::Info, kTarget),
              (std::vector<std::string>{"THOR patch merges into GRF: " + grf().string(), "Opening existing GRF: " + grf().string(),
                                        "Adding/updating file: data\\new.txt", "Removing file: data\\old.txt",
                                        "Removing file: data\\absent.txt", "Adding/updating file: data\\data.integrity",
                                        "Adding/updating file: data/new.txt"}));
    // Nothing is saved by the applier.
    EXPECT_EQ(test::grf_texts(grf()).size(), 2u);

    ASSERT_TRUE(archive(grf()).save());
    // old.txt is gone, and new.txt holds the later content under the spelling that was queued
    // first.
    EXPECT_EQ(test::grf_texts(grf()), (std::map<std::string, std::string>{{"data\\keep.txt", "kept"},
                                                                          {"data\\new.txt", "second"},
                                                                          {"data\\data.integrity", "not skipped"}}));
}

TEST_F(ThorApplierTest, MergeIntoAMissingArchiveCreatesItAndSavesTheEntries) {
    // The single-file form of the patch is used here, and it takes the same merge path as a patch
    // with several entries.
    ASSERT_TRUE(apply(ThorBuilder::merging().mode(tools::kThorSingleMode).add_file("data\\one.txt", "single")));
    ASSERT_TRUE(archive(grf()).save());
    // With no archive left open in the context, the entry found below has to come from the saved
    // file and not from the queue.
    context_.archives.clear();
    auto reopened = open_or_create_grf(context_, grf());
    ASSERT_TRUE(reopened);
    EXPECT_TRUE((*reopened)->entries().contains("data\\one.txt"));
    EXPECT_EQ(test::grf_texts(grf()), (std::map<std::string, std::string>{{"data\\one.txt", "single"}}));
}

TEST_F(ThorApplierTest, MergeIntoAMissingArchiveWithALongNameSavesIt) {
    // 250 bytes: the save's work file, named after it, must still fit in a name's 255.
    const std::string name = std::string(246, 'n') + ".grf";
    ASSERT_TRUE(apply(ThorBuilder::merging(name).add_file("data\\one.txt", "long")));
    auto flushed = flush_grfs(context_);
    ASSERT_TRUE(flushed) << flushed.error().to_string();
    EXPECT_EQ(test::grf_texts(dir_ / name), (std::map<std::string, std::string>{{"data\\one.txt", "long"}}));
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{name, "patch.thor"}));
}

TEST_F(ThorApplierTest, MergeIntoA0x300ArchiveKeepsItsVersion) {
    ASSERT_TRUE(GrfBuilder(0x300).add_file("data\\keep.txt", "kept").add_file("data\\gone.txt", "x").write(grf()));
    // The removal is spelled in capitals with a forward slash and still finds data\\gone.txt, so
    // names match without regard to case or kind of slash.
    ASSERT_TRUE(apply(ThorBuilder::merging().add_file("data\\new.txt", "new").add_removal("DATA/GONE.TXT")));
    ASSERT_TRUE(archive(grf()).save());
    context_.archives.clear();
    auto reopened = open_or_create_grf(context_, grf());
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    // Saving rewrites the archive in the version it was opened with instead of falling back to
    // another one.
    EXPECT_EQ((*reopened)->version(), 0x300u);
    EXPECT_EQ(test::grf_texts(grf()),
              (std::map<std::string, std::string>{{"data\\keep.txt", "kept"}, {"data\\new.txt", "new"}}));
}

TEST_F(ThorApplierTest, ACorruptEntryAppliesNothing) {
    auto builder = ThorBuilder::merging();
    builder.add_file("a", "1").add_file("b", "2");
    // The raw stream replaces what add_file() would compress. A zlib header must be a multiple of
    // 31 when read as one 16-bit number; the letters n and o give 28271, which leaves 30, hence
    // the header error.
    builder.add_entry(ThorEntryInput{.name = "c", .stream = test::bytes_of("not zlib")});
    EXPECT_EQ(apply_error(builder), "Format error: Decompression error: c: incorrect header check");
    // Entries a and b are good and come first, yet no archive was opened: the whole patch is
    // unpacked before the merge starts.
    EXPECT_TRUE(context_.archives.empty());
    EXPECT_FALSE(std::filesystem::exists(grf()));

    // The same holds for the client folder, where a.txt precedes the bad entry and must not reach
    // the disk.
    auto client = ThorBuilder::client_folder();
    client.add_file("a.txt", "1").add_entry(ThorEntryInput{.name = "b.txt", .stream = test::bytes_of("bad")});
    EXPECT_FALSE(apply(client));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a.txt"));
}

TEST_F(ThorApplierTest, InflationBombAppliesNothing) {
    // Eight MiB of zeros shrink to a small stream, while the entry's header claims 10 bytes.
    std::vector<std::uint8_t> huge(8 << 20, 0);
    auto stream = deflate_level6(huge).value();
    auto builder = ThorBuilder::merging();
    builder.add_file("fine", "ok").add_entry(ThorEntryInput{.name = "bomb", .stream = stream, .size = 10});
    // The count of 11 shows that unpacking stops at the first byte beyond the declared 10, so the
    // remaining megabytes are never produced.
    EXPECT_EQ(apply_error(builder), "Format error: THOR entry 'bomb' unpacked to 11 bytes, header says 10");
    EXPECT_TRUE(context_.archives.empty());
}

TEST_F(ThorApplierTest, NamesAGrfTableCannotHoldAreRefusedBeforeAnythingIsQueued) {
    // An empty name is checked with the single-file form, where it is the name of the sole entry.
    EXPECT_EQ(apply_error(ThorBuilder::merging().mode(tools::kThorSingleMode).add_file("", "x")),
              "Patch failed: THOR patch has an entry with an empty name, which a GRF file table cannot hold");
    auto with_nul = ThorBuilder::merging();
    // The explicit length of 9 keeps the NUL and what follows it. The good entry in front proves
    // that names are checked before the first one is queued.
    with_nul.add_file("fine.txt", "x").add_file(std::string("da\0ta.txt", 9), "y");
    EXPECT_EQ(apply_error(with_nul),
              "Patch failed: THOR entry name 'da\\0ta.txt' contains a NUL character, which a GRF file table cannot hold");
    auto removal = ThorBuilder::merging();
    // Removals go through the same name check as additions.
    removal.add_removal(std::string("x\0", 2));
    EXPECT_FALSE(apply(removal));
    EXPECT_TRUE(context_.archives.empty());
    EXPECT_FALSE(std::filesystem::exists(grf()));
}

TEST_F(ThorApplierTest, ClientFolderWritesRemovesAndSkips) {
    test::write_file(dir_ / "old.txt", std::string_view("old"));
    // Longer than its replacement, so a write that failed to cut the old file would leave a tail
    // behind the new text.
    test::write_file(dir_ / "replace.txt", std::string_view("a much longer old content"));
    // Both byte values select the client folder. The second round runs on the files left by the
    // first, so old.txt is then already missing and its removal must still succeed.
    for (std::uint8_t merge_byte : {0, 2}) {
        auto builder = ThorBuilder::client_folder().merge_byte(merge_byte);
        // Mixed slashes both separate folders, and the missing folders are created on the way.
        builder.add_file("sub\\dir/new.txt", "new").add_removal("old.txt").add_removal("never-there.txt");
        builder.add_file("Data.Integrity", "skipped").add_file("replace.txt", "first").add_file("replace.txt", "short");
        log::Capture capture;
        // The cast prints the value as a number; an 8-bit integer would be printed as a character.
        ASSERT_TRUE(apply(builder)) << int(merge_byte);
        EXPECT_EQ(text_of(test::read_file(dir_ / "sub" / "dir" / "new.txt")), "new");
        EXPECT_FALSE(std::filesystem::exists(dir_ / "old.txt"));
        EXPECT_FALSE(std::filesystem::exists(dir_ / "Data.Integrity"));
        EXPECT_EQ(text_of(test::read_file(dir_ / "replace.txt")), "short");
        auto messages = capture.messages(log::Level::Info, kTarget);
        // One opening line, three writes and two removals make six. The opening line also says 6
        // entries, but that count includes the skipped integrity file, which has no line of its
        // own.
        ASSERT_EQ(messages.size(), 6u);
        EXPECT_EQ(messages[0], "THOR patch targets the client directory (6 entries)");
        EXPECT_EQ(messages[1], "Writing client file: " + (dir_ / "sub" / "dir" / "new.txt").string());
        EXPECT_EQ(messages[2], "Removing client file: " + (dir_ / "old.txt").string());
        EXPECT_TRUE(context_.archives.empty());
    }
}

TEST_F(ThorApplierTest, ClientFolderFailures) {
    EXPECT_EQ(apply_error(ThorBuilder::client_folder().add_file("..\\escape.txt", "x")),
              "Patch failed: Patch entry '..\\escape.txt' tries to escape the game directory");
    auto with_nul = ThorBuilder::client_folder();
    with_nul.add_file("first.txt", "1").add_file(std::string("a\0b", 3), "2");
    EXPECT_EQ(apply_error(with_nul),
              "Patch failed: THOR entry name 'a\\0b' contains a NUL character, which a file name cannot hold");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "first.txt"));
    // A name cut at the NUL would have created a file called a.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a"));
    // A later entry that leaves the game folder refuses the patch before the first write.
    for (std::string escape : {"..\\escape.txt", "sub\\c:evil.txt"}) {
        auto builder = ThorBuilder::client_folder();
        builder.add_file("first.txt", "1").add_removal("kept.txt").add_file(escape, "2");
        // Written anew in each round, so the check that the earlier removal did not run stands on
        // its own.
        test::write_file(dir_ / "kept.txt", std::string_view("kept"));
        EXPECT_EQ(apply_error(builder), "Patch failed: Patch entry '" + escape + "' tries to escape the game directory");
        EXPECT_FALSE(std::filesystem::exists(dir_ / "first.txt")) << escape;
        EXPECT_TRUE(std::filesystem::exists(dir_ / "kept.txt")) << escape;
    }

    // A folder where the file should go: writing it fails for root as well.
    std::filesystem::create_directories(dir_ / "taken");
    auto result = apply(ThorBuilder::client_folder().add_file("taken", "x"));
    ASSERT_FALSE(result);
    // Failures of the disk itself keep the Io kind, unlike the refused names above, which are
    // patch errors.
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Io);
    // A file where a folder should go.
    test::write_file(dir_ / "plain", std::string_view("file"));
    result = apply(ThorBuilder::client_folder().add_file("plain\\inner.txt", "x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Io);
}

// Device names and names Windows changes or refuses: on Windows the patch is refused, naming
// the entry, before its first write; Linux writes them as the files they are there.
TEST_F(ThorApplierTest, ClientFolderNamesWindowsChangesOrRefuses) {
    const bool windows = platform::system_name_rules() == text::NameRules::Windows;
    const std::pair<std::string, std::string_view> cases[] = {
        {"NUL", "is a reserved device name on Windows"},
        {"aux.txt", "is a reserved device name on Windows"},
        {"COM1", "is a reserved device name on Windows"},
        {"CON", "is a reserved device name on Windows"},
        {"LPT1.grf", "is a reserved device name on Windows"},
        {"PRN .txt", "is a reserved device name on Windows"},
        {"x.", "ends in a dot or a space, which Windows drops, so it would name another file"},
        {"y ", "ends in a dot or a space, which Windows drops, so it would name another file"},
        {"a?b", "holds a character Windows refuses in file names (< > : \" | ? * or a control character)"},
        {"a*b", "holds a character Windows refuses in file names (< > : \" | ? * or a control character)"},
        {"a\"b", "holds a character Windows refuses in file names (< > : \" | ? * or a control character)"},
        {"a|b", "holds a character Windows refuses in file names (< > : \" | ? * or a control character)"},
        {"a\tb", "holds a character Windows refuses in file names (< > : \" | ? * or a control character)"},
        {"...", "is made only of dots and spaces, which Windows cannot name"},
    };
    for (const auto& [name, problem] : cases) {
        std::filesystem::remove(dir_ / "first.txt");
        auto builder = ThorBuilder::client_folder();
        builder.add_file("first.txt", "1").add_file("sub\\" + name, "2");
        auto result = apply(builder);
        if (windows) {
            ASSERT_FALSE(result) << name;
            EXPECT_EQ(result.error().to_string(),
                      "Patch failed: Patch entry 'sub\\" + name + "': '" + name + "' " + std::string(problem));
            EXPECT_FALSE(std::filesystem::exists(dir_ / "first.txt")) << name;
        } else {
            ASSERT_TRUE(result) << name << ": " << result.error().to_string();
            EXPECT_EQ(text_of(test::read_file(dir_ / "sub" / name)), "2");
        }
    }
}

TEST_F(ThorApplierTest, MergeTargetsThatAreDevicesOnWindows) {
    const bool windows = platform::system_name_rules() == text::NameRules::Windows;
    std::filesystem::create_directory(dir_ / "data");
    for (std::string target : {"AUX.grf", "aux.txt", "data\\nul.grf"}) {
        context_.archives.clear();
        auto result = apply(ThorBuilder::merging(target).add_file("data\\a.txt", "a"));
        if (windows) {
            ASSERT_FALSE(result) << target;
            EXPECT_NE(result.error().to_string().find("is a reserved device name on Windows"), std::string::npos)
                << result.error().to_string();
            EXPECT_TRUE(context_.archives.empty());
        } else {
            EXPECT_TRUE(result) << target << ": " << result.error().to_string();
        }
    }
}

TEST_F(ThorApplierTest, ThePatchersOwnFilesAreNeverTargets) {
    const std::filesystem::path lock = dir_ / platform::FolderLock::file_name;
    const std::filesystem::path record = dir_ / ".patch_cache" / "applied_patches.txt";
    test::write_file(lock, std::string_view(""));
    std::filesystem::create_directory(record.parent_path());
    test::write_file(record, std::string_view("first.thor\n"));
    test::write_file(dir_ / "kept.txt", std::string_view("kept"));
    auto own_text = [](std::string_view name) {
        return "Patch failed: Patch entry '" + std::string(name) +
               "' names a file the patcher keeps in the game folder; refusing it";
    };
    auto removals = ThorBuilder::client_folder();
    removals.add_removal("kept.txt").add_removal(".zelk-patcher.lock").add_removal(".patch_cache\\applied_patches.txt");
    EXPECT_EQ(apply_error(removals), own_text(".zelk-patcher.lock"));
    auto writes = ThorBuilder::client_folder();
    writes.add_file("new.txt", "new").add_file(".patch_cache\\applied_patches.txt", "");
    EXPECT_EQ(apply_error(writes), own_text(".patch_cache\\applied_patches.txt"));
    EXPECT_EQ(apply_error(ThorBuilder::client_folder().add_file("data.grf.tmp-x3Ab9Q", "x")),
              own_text("data.grf.tmp-x3Ab9Q"));
    EXPECT_EQ(apply_error(ThorBuilder::merging(".patch_cache\\cache.grf").add_file("a.txt", "a")),
              own_text(".patch_cache\\cache.grf"));
    EXPECT_TRUE(context_.archives.empty());
    EXPECT_TRUE(std::filesystem::exists(lock));
    EXPECT_EQ(text_of(test::read_file(record)), "first.thor\n");
    EXPECT_EQ(text_of(test::read_file(dir_ / "kept.txt")), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "new.txt"));
    if (platform::system_name_rules() == text::NameRules::Windows) {
        EXPECT_EQ(apply_error(ThorBuilder::client_folder().add_removal(".ZELK-PATCHER.LOCK")),
                  own_text(".ZELK-PATCHER.LOCK"));
        EXPECT_TRUE(std::filesystem::exists(lock));
    }
}

TEST_F(ThorApplierTest, AnEmptyGameDirectoryIsTheCurrentFolder) {
    // The current folder belongs to the whole process and has to be put back for the tests that
    // follow.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    // Replaces the fixture's context, which names dir_ explicitly, with one whose game directory
    // is empty.
    context_ = *ApplyContext::create(std::string(), "data.grf");
    auto result = apply(ThorBuilder::client_folder().add_file("top.txt", "top").add_file("sub\\inner.txt", "inner"));
    // Goes back before the assertion, since a failed ASSERT leaves the test at once and would skip
    // this step.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(text_of(test::read_file(dir_ / "top.txt")), "top");
    EXPECT_EQ(text_of(test::read_file(dir_ / "sub" / "inner.txt")), "inner");
}

TEST_F(ThorApplierTest, RunningExecutableIsMovedAside) {
    // The folder has to exist so that the parent step in the injected path can be resolved.
    std::filesystem::create_directories(dir_ / "bin");
    test::write_file(dir_ / "game.exe", std::string_view("running build"));
    // A leftover from an earlier update must not block the move; it is replaced by the build that
    // is running.
    test::write_file(dir_ / "game.exe.old", std::string_view("stale"));
    // The injected path reaches the file through a link and a ".." step: compared canonically.
    std::filesystem::create_directory_symlink(dir_.path(), dir_ / "link");
    // The link leads to dir_, bin and the parent step cancel out, and what remains is game.exe in
    // dir_. A plain comparison of the texts would not match.
    platform::set_exe_path_for_testing(dir_ / "link" / "bin" / ".." / "game.exe");

    log::Capture capture;
    ASSERT_TRUE(apply(ThorBuilder::client_folder().add_file("game.exe", "new build").add_file("other.exe", "other")));
    EXPECT_EQ(text_of(test::read_file(dir_ / "game.exe")), "new build");
    EXPECT_EQ(text_of(test::read_file(dir_ / "game.exe.old")), "running build");
    // other.exe is not the running program, so it is written directly without a backup.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "other.exe.old"));
    auto path = (dir_ / "game.exe").string();
    // Index 0 is the line about the client directory; the move is logged next, ahead of the write.
    EXPECT_EQ(capture.messages(log::Level::Info, kTarget).at(1),
              path + " is running: moved aside to " + path + ".old, the new one runs from the next start");

    // An entry that does not exist yet is not the running program.
    platform::set_exe_path_for_testing(dir_ / "fresh.exe");
    ASSERT_TRUE(apply(ThorBuilder::client_folder().add_file("fresh.exe", "x")));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "fresh.exe.old"));
}

// The system may go on naming the running program's old path after it was moved aside
// (Windows does): the path given here stays the same, as there. A second update in the
// same run writes the new file at the name, and the running program stays at ".old".
TEST_F(ThorApplierTest, TwoUpdatesOfTheRunningProgramInOneRun) {
    test::write_file(dir_ / "zelk-patcher.exe", std::string_view("running build"));
    platform::set_exe_path_for_testing(dir_ / "zelk-patcher.exe");
    for (const std::string version : {"version 1", "version 2"}) {
        const auto applied = apply(ThorBuilder::client_folder().add_file("zelk-patcher.exe", version));
        ASSERT_TRUE(applied) << version << ": " << applied.error().to_string();
        EXPECT_EQ(text_of(test::read_file(dir_ / "zelk-patcher.exe")), version);
        EXPECT_EQ(text_of(test::read_file(dir_ / "zelk-patcher.exe.old")), "running build");
    }
}

// A failure to move the running program aside names the program, where it was going, and why.
TEST_F(ThorApplierTest, AFailedMoveAsideNamesTheProgramAndTheStep) {
    test::write_file(dir_ / "game.exe", std::string_view("running build"));
    // A folder with something in it at the old name: no rename replaces it, also for root.
    std::filesystem::create_directories(dir_ / "game.exe.old" / "held");
    platform::set_exe_path_for_testing(dir_ / "game.exe");
    const auto path = (dir_ / "game.exe").string();
    const std::string error = apply_error(ThorBuilder::client_folder().add_file("game.exe", "new build"));
    EXPECT_TRUE(error.starts_with("IO error: Failed to move the running program " + path + " aside to " + path +
                                  ".old: "))
        << error;
    EXPECT_EQ(text_of(test::read_file(dir_ / "game.exe")), "running build");
}

}  // namespace
}  // namespace zelk::core
