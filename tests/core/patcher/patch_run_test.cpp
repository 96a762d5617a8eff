/*
 * Performs patch runs against a local nginx server and checks what reaches the client folder, the
 * applied record and the progress function. Tests that need patches build them under world/site,
 * and the setup takes world/client as its game directory. Most of the work goes through
 * process_pending_patches with a list given directly; the last test calls run_patch_process, which
 * fetches a signed list and works out what is pending. Two tests also install hooks in the
 * platform layer, one counting bytes read and one reporting syncs, and take them out again once
 * the runs are measured.
 */
#include "core/patcher/patch_run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/log.h"
#include "core/patcher/applied_record.h"
#include "formats/splice_state.h"
#include "lib/grf_builder.h"
#include "lib/splice_builder.h"
#include "lib/thor_builder.h"
#include "platform/exe_path.h"
#include "platform/positioned_file.h"
#include "platform/sync_observer.h"
#include "support/nginx_server.h"
#include "support/scoped_environment.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

// Makes the folder while a member is being initialized, so TMPDIR and the server's root exist
// before they are used.
std::string made_folder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    return path.string();
}

// One call of the progress function, kept whole so that calls compare by value. The index counts
// from 0: the last of two patches has index 1 and count 2.
struct ProgressCall {
    std::uint64_t index, count, downloaded, total;
    bool operator==(const ProgressCall&) const = default;
};

class PatchRunTest : public ::testing::Test {
protected:
    test::TempDir world;
    // This guard and the server both take paths inside world, so they have to be declared after
    // it.
    test::ScopedEnvironment temporary{"TMPDIR", made_folder(world / "tmp")};
    test::NginxServer server{made_folder(world / "site")};
    log::Capture capture;

    // Sets the checksum option in both cases, so no test depends on the value default_config
    // chooses. The local server is the one mirror, and the client folder is made here for tests
    // that put files into it.
    PatchRunSetup setup(bool verify_checksums = false) {
        Config config = default_config();
        config.patcher.verify_checksums = verify_checksums;
        config.app.game_directory = made_folder(world / "client");
        config.patcher.mirrors = {{"local", server.url(), 0}};
        auto created = PatchRunSetup::create(config);
        EXPECT_TRUE(created) << created.error().to_string();
        return std::move(*created);
    }

    // Each patch adds one file named after itself: a.thor brings a.thor.txt with the text
    // "a.thor". A file in the client folder therefore tells which patch was applied. The entries
    // carry no checksum.
    std::vector<PatchEntry> two_patches() {
        for (const std::string name : {"a.thor", "b.thor"})
            EXPECT_TRUE(tools::ThorBuilder::client_folder().add_file(name + ".txt", name).write(world / "site" / name));
        return {{"a.thor", {}, {}}, {"b.thor", {}, {}}};
    }
};

TEST_F(PatchRunTest, ProgressNamesEachPatchAndEndsWithItsTotal) {
    const auto entries = two_patches();
    std::vector<ProgressCall> calls;
    auto run = process_pending_patches(setup(), entries, [&](auto index, auto count, auto downloaded, auto total) {
        calls.push_back({index, count, downloaded, total});
    });
    ASSERT_TRUE(run) << run.error().to_string();
    ASSERT_FALSE(calls.empty());
    // The sizes on the server are the expected totals: a finished patch reports downloaded and
    // total both equal to its file size.
    const std::uint64_t a = std::filesystem::file_size(world / "site" / "a.thor");
    const std::uint64_t b = std::filesystem::file_size(world / "site" / "b.thor");
    // The end of the first patch is searched for, not expected at a fixed place, because the test
    // leaves open how many calls come before it.
    EXPECT_NE(std::find(calls.begin(), calls.end(), ProgressCall{0, 2, a, a}), calls.end());
    EXPECT_EQ(calls.back(), (ProgressCall{1, 2, b, b}));
    // Several calls may share an index, but a call for index 0 after one for index 1 would break
    // the order.
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end(), [](auto& x, auto& y) { return x.index < y.index; }));
}

TEST_F(PatchRunTest, AProgressFunctionThatFailsIsNotCalledAgain) {
    const auto entries = two_patches();
    int calls = 0;
    // The very first call throws. A count of 1 over two patches shows that the function is dropped
    // for the rest of the run, not just for the patch in progress.
    auto run = process_pending_patches(setup(), entries, [&](auto, auto, auto, auto) {
        ++calls;
        throw std::runtime_error("the window went away");
    });
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_EQ(calls, 1);
    // This file comes from the second patch, so the run went on after the throw.
    EXPECT_TRUE(std::filesystem::exists(world / "client" / "b.thor.txt"));
}

TEST_F(PatchRunTest, NoPendingPatchesTouchNothing) {
    // A folder where the archive belongs would fail the write check if it were looked at.
    std::filesystem::create_directories(world / "client" / "data.grf");
    auto built = setup();
    // Drops whatever building the setup logged, so the check below sees the records of the run
    // alone.
    capture.clear();
    auto run = process_pending_patches(built, {}, [](auto, auto, auto, auto) { FAIL(); });
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_TRUE(capture.records().empty());
    // The record file is not created either when there is nothing to apply.
    EXPECT_FALSE(std::filesystem::exists(built.patch_list.applied_record_path));
}

TEST_F(PatchRunTest, ASplicePatchIsReadOnceByTheRunAndOnceMoreForItsChecksum) {
    // An archive with a large entry, and the patch that replaces it with another: the body
    // is most of the patch, so every extra pass over it shows in the count.
    auto entry = [](std::string name, std::uint64_t seed) {
        tools::GrfEntryInput input;
        input.name = std::move(name);
        input.storage = tools::GrfStorage::Stored;
        input.content.resize(2 << 20);
        // Takes the top byte of each step of a multiply-and-add sequence, whose unsigned overflow
        // wraps by definition. The same seed repeats the same 2 MiB, while seeds 1 and 2 give
        // different contents, so the patch has to carry the new entry.
        for (auto& byte : input.content)
            byte = static_cast<std::uint8_t>((seed = seed * 6364136223846793005u + 1442695040888963407u) >> 56);
        return input;
    };
    const auto before = tools::GrfBuilder().add_entry(entry("data\\big.bin", 1)).build().value();
    const auto after = tools::append_to_grf(before, {entry("data\\big.bin", 2)}).value();
    test::write_file(world / "before.grf", before);
    test::write_file(world / "after.grf", after);
    ASSERT_TRUE(tools::write_splice_patch(world / "before.grf", world / "after.grf", "data.grf",
                                          world / "site" / "update.zgp"));
    const std::uint64_t patch_size = std::filesystem::file_size(world / "site" / "update.zgp");
    // The limits below tell one pass from two only if the new body is really in the patch; a size
    // above 2 MiB confirms it.
    ASSERT_GT(patch_size, std::uint64_t{2} << 20);
    const std::string checksum = sha256_hex(test::read_file(world / "site" / "update.zgp"));

    for (bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "checksums on" : "checksums off");
        PatchRunSetup built = setup(verify);
        // The first round leaves the new archive behind, so the old one is put back before each
        // run. The entry list is passed in directly, which lets the same patch be applied twice.
        test::write_file(world / "client" / "data.grf", before);
        // Counting is tied to the path the download will get, so it starts before that file
        // exists. The total is fetched before nullopt switches counting off.
        platform::count_reads_for_testing(built.download_dir / "update.zgp");
        auto run = process_pending_patches(built, {{"update.zgp", checksum, {}}}, [](auto, auto, auto, auto) {});
        const std::uint64_t read = platform::counted_read_bytes();
        platform::count_reads_for_testing(std::nullopt);
        ASSERT_TRUE(run) << run.error().to_string();
        EXPECT_EQ(test::read_file(world / "client" / "data.grf"), after);
        EXPECT_GE(read, patch_size);
        // With checksums on, a patch of P bytes may be read up to 2P: one pass for the SHA-256 and
        // one to apply it. With checksums off both bounds are P, so the count must match the size
        // exactly. The lower bound also proves that the counter saw the file.
        EXPECT_LE(read, (verify ? 2 : 1) * patch_size) << read << " bytes read from a patch of " << patch_size;
    }
}

// A power cut may come at any moment after the record names a patch: by then every file the
// patch wrote, and every folder whose names it changed, must be on the disk, or the next run
// takes for applied a patch whose files are empty or old. Saved archives likewise.
TEST_F(PatchRunTest, WhatAPatchWroteIsSyncedBeforeTheRecordNamesIt) {
    namespace fs = std::filesystem;
    PatchRunSetup built = setup();
    const fs::path client = world / "client";
    test::write_file(client / "keep.txt", "old text");
    test::write_file(client / "gone.txt", "removed");
    test::write_file(client / "game.exe", "running build");
    // Makes the patcher take game.exe for its own program, which selects the path that moves the
    // old file aside.
    platform::set_exe_path_for_testing(client / "game.exe");

    // Each step as a line: "file NAME" for a file synced (an archive's work file by the
    // archive's name), "folder NAME" for a folder (relative to the client), "record NAME"
    // for the line the record was given.
    std::vector<std::string> steps;
    const auto relative = [&](const fs::path& path) { return fs::relative(path, client).generic_string(); };
    platform::observe_syncs_for_testing(platform::SyncObserver{
        [&](const platform::PositionedFile& file) {
            // The observer receives an open file and no name, so the name is found by looking for
            // the entry in the client folder that is the same file. An entry that cannot be
            // compared counts as no match, and a synced file outside the folder adds no step.
            for (const auto& entry : fs::recursive_directory_iterator(client)) {
                if (!entry.is_regular_file() || !file.is_at(entry.path()).value_or(false)) continue;
                std::string name = relative(entry.path());
                // Only the prefix of the work file's name is relied on. The expected steps can
                // then use the archive's name.
                if (name.starts_with("data.grf.tmp-")) name = "data.grf";
                steps.push_back("file " + name);
            }
        },
        [&](const fs::path& folder) { steps.push_back("folder " + relative(folder)); },
        [&](const fs::path& path) {
            if (path != built.patch_list.applied_record_path) return;
            const auto bytes = test::read_file(path);
            std::string text(bytes.begin(), bytes.end());
            text.pop_back();
            // Keeps the last line, the one just added. From "a\nb\n" the final line break is
            // dropped, rfind finds the one after a, and "b" remains. With a single line rfind
            // gives npos, and npos + 1 wraps to 0, which takes the whole text.
            steps.push_back("record " + text.substr(text.rfind('\n') + 1));
        },
    });

    struct Case {
        std::string patch;
        tools::ThorBuilder builder;
        std::vector<std::string> before_record;
    };
    const Case cases[] = {
        // The new folders' names live in their parents; the removal and the running
        // program moved aside change the client folder itself.
        {"files.thor",
         tools::ThorBuilder::client_folder()
             .add_file("keep.txt", "new text")
             .add_file("new\\deep\\made.txt", "made")
             .add_file("game.exe", "new build")
             .add_removal("gone.txt"),
         {"file keep.txt", "file new/deep/made.txt", "file game.exe", "folder new/deep", "folder new", "folder ."}},
        {"removal.thor", tools::ThorBuilder::client_folder().add_removal("keep.txt"), {"folder ."}},
        {"merge.thor", tools::ThorBuilder::merging().add_file("data\\a.txt", "in the archive"), {"file data.grf", "folder ."}},
    };
    // The cases share one client folder and build on each other: files.thor rewrites keep.txt and
    // removal.thor then removes it. In the opposite order keep.txt would be back at the end and
    // the last check would fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        ASSERT_TRUE(c.builder.write(world / "site" / c.patch));
        steps.clear();
        auto run = process_pending_patches(built, {{c.patch, {}, {}}}, [](auto, auto, auto, auto) {});
        ASSERT_TRUE(run) << run.error().to_string();
        const auto recorded = std::find(steps.begin(), steps.end(), "record " + c.patch);
        ASSERT_NE(recorded, steps.end()) << testing::PrintToString(steps);
        // Searches only the steps before the record line, so a sync that is absent or comes later
        // both end at recorded and fail. The order of the syncs among themselves is left open.
        for (const std::string& step : c.before_record)
            EXPECT_TRUE(std::find(steps.begin(), recorded, step) != recorded)
                << step << " before the record line in " << testing::PrintToString(steps);
    }
    // The observer refers to local variables of this test, so it is taken out while they still
    // exist.
    platform::observe_syncs_for_testing({});
    platform::set_exe_path_for_testing(std::nullopt);
    EXPECT_EQ(test::read_file(client / "game.exe"), test::bytes_of("new build"));
    EXPECT_FALSE(fs::exists(client / "keep.txt"));
}

// The caller hears of the pending patches (the listed ones the record does not name) before
// anything is downloaded, and an error it answers ends the run there: nothing fetched,
// applied or recorded.
TEST_F(PatchRunTest, TheProcessTellsOfThePendingPatchesBeforeItDownloadsAny) {
    // Called for the files it writes; the returned entries are ignored because run_patch_process
    // gets its list from the server.
    two_patches();
    const auto pair = test::SigningKeyPair::generate();
    test::write_file(world / "site" / "patchlist.txt", "a.thor\nb.thor\n");
    pair.sign_file(world / "site" / "patchlist.txt");
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "the caller stops the run" : "the caller lets it go on");
        // The applied record lies inside the client folder, so removing the folder also forgets
        // what the first round recorded.
        std::filesystem::remove_all(world / "client");
        PatchRunSetup built = setup();
        PatchListSource& source = built.patch_list;
        // The list settings are put into the source's configuration after the setup was built, and
        // the run still has to use them.
        source.config.patcher.patch_list_url = server.url() + "/patchlist.txt";
        source.config.patcher.signing_public_key = pair.public_key_text();
        // Leaves b.thor as the one pending patch. Progress counts pending patches and not listed
        // ones, so it reports 1/1 although the list has two names.
        ASSERT_TRUE(mark_patch_applied(source.applied_record_path, "a.thor"));

        std::vector<std::string> heard;
        const PatchRunReport<CoreError> report{
            .found =
                [&](const std::vector<PatchEntry>& pending) -> CoreResult<void> {
                    for (const PatchEntry& entry : pending) heard.push_back("found " + entry.file_name);
                    // This error has to come back from the run unchanged; the comparison below is
                    // on the whole CoreError.
                    if (stop) return tl::unexpected(CoreError::patch_failed("stopped by the caller"));
                    return {};
                },
            .progress = [&](std::uint64_t index, std::uint64_t count, std::uint64_t, std::uint64_t) {
                heard.push_back(fmt::format("progress {}/{}", index + 1, count));
            },
        };
        auto run = run_patch_process(built, report);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front(), "found b.thor");
        EXPECT_EQ(test::read_file(source.applied_record_path), test::bytes_of(stop ? "a.thor\n" : "a.thor\nb.thor\n"));
        EXPECT_EQ(std::filesystem::exists(world / "client" / "b.thor.txt"), !stop);
        // a.thor was recorded but not applied in this folder, so the missing file shows that the
        // record alone decides what is skipped.
        EXPECT_FALSE(std::filesystem::exists(world / "client" / "a.thor.txt"));
        if (stop) {
            ASSERT_FALSE(run);
            EXPECT_EQ(run.error(), CoreError::patch_failed("stopped by the caller"));
            EXPECT_EQ(heard.size(), 1U);
            EXPECT_FALSE(std::filesystem::exists(built.download_dir / "b.thor"));
            // Neither a finished nor a partial download may be there, so the run stopped before
            // fetching and did not merely fail to apply.
            EXPECT_FALSE(std::filesystem::exists(built.download_dir / "b.thor.part"));
        } else {
            ASSERT_TRUE(run) << run.error().to_string();
            EXPECT_EQ(heard.back(), "progress 1/1");
        }
    }
}

}  // namespace
}  // namespace zelk::core
