// The headless run end to end: a client folder, a mirror served by a real nginx, patch
// lists signed with keys made here, patches made by the builders.
#include "e2e/headless_run_fixture.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

using namespace headless_test;

// Takes one client folder through two runs. The archive starts with readme.txt at "version 1" plus
// old.txt, so the contents expected after the first run show a replacement, a removal and an
// addition together, while notice.txt lands as a plain file in the client folder.
TEST_F(HeadlessRunTest, AppliesThorZelkAndClientFolderPatchesThenFindsNothingToDo) {
    publish_three_patches();
    // The configured list answers without a signature; the mirror's copy is signed.
    std::filesystem::create_directories(site / "unsigned");
    // Only the list is copied, not its .sig file. The signature request under /unsigned therefore
    // gets a 404, and the run has to go on to the signed list at the mirror's root.
    std::filesystem::copy_file(mirror("patchlist.txt"), site / "unsigned" / "patchlist.txt");
    Config c = config();
    c.patcher.patch_list_url = server.url() + "/unsigned/patchlist.txt";

    ASSERT_EQ(run(c), "ok");
    EXPECT_EQ(test::grf_texts(game / "data.grf"), (Texts{{"data\\item.txt", "a sword"}, {"data\\readme.txt", "version 2"}}));
    EXPECT_EQ(text_of(game / "System" / "notice.txt"), "maintenance");
    EXPECT_EQ(record(), (Lines{"1-update.thor", "2-items.zelk", "3-client.thor"}));
    // A successful run leaves nothing in the download folder; the patch files are gone once they
    // have been applied.
    EXPECT_EQ(work_files(), Lines{});
    EXPECT_EQ(capture.messages(log::Level::Warn, "zelk_core::downloader"),
              Lines{"Patch list unavailable at " + server.url() + "/unsigned/patchlist.txt: Signature verification failed: "
                    "The patch list signature " + server.url() + "/unsigned/patchlist.txt.sig is missing (HTTP 404 Not "
                    "Found). Publish it alongside the patch list."});
    // The order matters here: the flush lines come after the third patch was processed, so the
    // archive changes are collected and written together rather than patch by patch. Other log
    // lines may stand between these.
    EXPECT_TRUE(in_order(patcher_lines(),
                         {"Starting full patch process", "Found 3 patches to apply", "Processing patch 1/3: 1-update.thor",
                          "Applying patch: " + (work / "1-update.thor").string() + " (type: thor)",
                          "Processing patch 2/3: 2-items.zelk", "Applying ZELK patch with MD5 verification",
                          "Processing patch 3/3: 3-client.thor", "Flushing 3 batched patches",
                          "Flushing patched GRF: " + (game / "data.grf").string(), "All patches applied successfully"}))
        << testing::PrintToString(patcher_lines());
    EXPECT_EQ(capture.messages(log::Level::Info, "zelk_patcher"),
              (Lines{"Starting full patch process", "Patching completed successfully"}));

    // The second run: nothing pending, the archive untouched.
    const auto before = test::read_file(game / "data.grf");
    // The modification time catches a rewrite that produces identical bytes, which comparing
    // contents alone would miss.
    const auto modified = std::filesystem::last_write_time(game / "data.grf");
    // Without clearing, the lines of the first run would still be in the capture and the exact
    // comparison below would fail.
    capture.clear();
    ASSERT_EQ(run(), "ok");
    EXPECT_EQ(test::read_file(game / "data.grf"), before);
    EXPECT_EQ(std::filesystem::last_write_time(game / "data.grf"), modified);
    EXPECT_EQ(patcher_lines(), (Lines{"Starting full patch process", "Found 0 patches to apply",
                                      "All patches applied successfully"}));
    EXPECT_EQ(record(), (Lines{"1-update.thor", "2-items.zelk", "3-client.thor"}));
}

// One bad checksum in the middle of the list must stop the whole run, including the patch before
// it whose checksum matches.
TEST_F(HeadlessRunTest, AChecksumMismatchLeavesTheArchiveAndTheRecordAlone) {
    publish_three_patches();
    const auto good = sha256_hex(test::read_file(mirror("1-update.thor")));
    std::string upper = good;
    // Upper-cases the hexadecimal letters and leaves the digits, so "3fa9" would become "3FA9":
    // the same digest in another spelling.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    // The first patch gets its own digest in upper case, the second gets the first one's digest.
    // That value is well formed but belongs to another file, so it fails on comparison and not on
    // its format.
    publish({"1-update.thor", "2-items.zelk", "3-client.thor"}, {{"1-update.thor", upper}, {"2-items.zelk", good}});
    const auto before = test::read_file(game / "data.grf");

    // The error names the second patch, which also shows that the upper-case digest of the first
    // was accepted.
    EXPECT_EQ(run(), "Patch failed: Checksum mismatch for 2-items.zelk");
    EXPECT_EQ(test::read_file(game / "data.grf"), before);
    EXPECT_EQ(record(), Lines{});
    EXPECT_EQ(work_files(), Lines{});
    EXPECT_FALSE(std::filesystem::exists(game / "System" / "notice.txt"));

    // Without verify_checksums the wrong checksum goes unnoticed.
    Config unchecked = config();
    // The published list still carries the wrong digest; this setting is all that differs from the
    // failed run. The failure recorded nothing, so all three patches are still pending.
    unchecked.patcher.verify_checksums = false;
    EXPECT_EQ(run(unchecked), "ok");
    EXPECT_EQ(record(), (Lines{"1-update.thor", "2-items.zelk", "3-client.thor"}));
}

// z1 leads from A to B and z2 from B to C. Neither has anything to change in an archive already at
// C, but z1 alone cannot tell that from a foreign archive. Only z2, which knows C as its result,
// settles it.
TEST_F(HeadlessRunTest, AHeldSplicePatchIsSkippedOnceALaterOneShowsTheArchivePastIt) {
    // The server's archive went A -> B -> C; this client was installed in full at C.
    const auto [a, b, c] = server_archive_states();
    test::write_file(game / "sdata.grf", c);
    ASSERT_TRUE(tools::write_splice_patch(world / "a.grf", world / "b.grf", "sdata.grf", mirror("z1.zgp")));
    ASSERT_TRUE(tools::write_splice_patch(world / "b.grf", world / "c.grf", "sdata.grf", mirror("z2.zgp")));
    publish({"z1.zgp", "z2.zgp"});

    ASSERT_EQ(run(), "ok");
    const std::string archive = (game / "sdata.grf").string();
    EXPECT_TRUE(in_order(patcher_lines(),
                         {"z1.zgp does not fit " + archive +
                              " as it is now - held until a later patch shows the archive is past it",
                          "Processing patch 2/2: z2.zgp", "z1.zgp skipped: " + archive + " is already past it",
                          "Flushing 2 batched patches"}))
        << testing::PrintToString(patcher_lines());
    // Both names are recorded although neither patch changed a byte; otherwise they would come up
    // as pending again in the next run.
    EXPECT_EQ(record(), (Lines{"z1.zgp", "z2.zgp"}));
    EXPECT_EQ(test::read_file(game / "sdata.grf"), c);
    EXPECT_EQ(work_files(), Lines{});
}

// Both patches are built from the same A and B and differ only in the archive they target.
// sdata.grf is unrelated to either state, while tdata.grf is exactly A, so s1 stays held and t1
// applies.
TEST_F(HeadlessRunTest, AHoldNoLaterPatchReleasesFailsAfterTheRestIsRecorded) {
    const auto [a, b, c] = server_archive_states();
    const auto other = tools::GrfBuilder().add_file("data\\other.gat", "someone else's copy").build().value();
    test::write_file(game / "sdata.grf", other);
    test::write_file(game / "tdata.grf", a);
    ASSERT_TRUE(tools::write_splice_patch(world / "a.grf", world / "b.grf", "sdata.grf", mirror("s1.zgp")));
    ASSERT_TRUE(tools::write_splice_patch(world / "a.grf", world / "b.grf", "tdata.grf", mirror("t1.zgp")));
    publish({"s1.zgp", "t1.zgp"});

    EXPECT_EQ(run(), "Patch failed: " + (game / "sdata.grf").string() +
                         " is not the version s1.zgp was built for, nor one a later patch was. The archive differs from "
                         "the server's copy - it has to be downloaded in full again.");
    // The run reports failure, yet t1 is applied and recorded. s1 is left out of the record, so it
    // stays pending for a later run.
    EXPECT_EQ(record(), Lines{"t1.zgp"});
    EXPECT_EQ(test::read_file(game / "tdata.grf"), b);
    EXPECT_EQ(test::read_file(game / "sdata.grf"), other);
    EXPECT_EQ(work_files(), Lines{});
}

TEST_F(HeadlessRunTest, NamesOutsideTheWorkFolderAreRefusedBeforeAnyDownload) {
    test::write_file(world / "evil.thor", "never served");
    // The list is written by hand with a bare name, without checksum or size, and the expected
    // error is about the name all the same.
    test::write_file(mirror("patchlist.txt"), "../evil.thor\n");
    // The signature has to be valid, or the run would end at the signature check and never look at
    // the entry.
    pair.sign_file(mirror("patchlist.txt"));
    EXPECT_EQ(run(), "Patch failed: Patch list entry ../evil.thor does not name a file inside the download folder; "
                     "refusing it");
    // The comparison covers all logged requests, so a request for a patch file would show up as an
    // additional entry.
    EXPECT_EQ(requested(2), (Lines{"/patchlist.txt", "/patchlist.txt.sig"}));
    EXPECT_FALSE(std::filesystem::exists(world / "tmp" / "evil.thor"));
}

// A folder standing where the archive should be cannot be opened for writing whatever the user's
// permissions, so this also holds when the tests run as root.
TEST_F(HeadlessRunTest, AnUnwritableTargetStopsTheRunBeforeAnyDownload) {
    publish_three_patches();
    std::filesystem::remove(game / "data.grf");
    std::filesystem::create_directory(game / "data.grf");
    const std::string error = run();
    // A search limited to position 0 is a prefix check. What follows the last colon is left open,
    // and the full text is printed on failure.
    EXPECT_EQ(error.rfind("Patch failed: Cannot open " + (game / "data.grf").string() + " for writing: ", 0), 0u) << error;
    EXPECT_EQ(requested(2), (Lines{"/patchlist.txt", "/patchlist.txt.sig"}));
}

// The list carries the right checksum and size for this file, so the download itself succeeds and
// the refusal comes from the type.
TEST_F(HeadlessRunTest, RefusedTypesAreDownloadedThenRefused) {
    test::write_file(mirror("old.rgz"), "an old archive");
    publish({"old.rgz"});
    EXPECT_EQ(run(), "Patch failed: '.rgz' patches are not supported - rebuild this patch as .zelk, .thor or .zgp");
    // The refused file stays in the download folder, unlike after a checksum mismatch, where the
    // folder ends up empty.
    EXPECT_EQ(work_files(), Lines{"old.rgz"});
    EXPECT_EQ(record(), Lines{});
}

// The manual patch shares its name with a listed one. If it were recorded, the later run would
// take 1-update.thor as done and skip the listed contents.
TEST_F(HeadlessRunTest, AManualPatchIsAppliedButNotRecorded) {
    ASSERT_TRUE(tools::ThorBuilder::merging().add_file("data\\readme.txt", "manual").write(world / "1-update.thor"));
    ASSERT_EQ(run(config(), world / "1-update.thor"), "ok");
    // old.txt survives because the manual patch only adds readme.txt; merging keeps the entries a
    // patch does not mention.
    EXPECT_EQ(test::grf_texts(game / "data.grf"),
              (Texts{{"data\\old.txt", "to be removed"}, {"data\\readme.txt", "manual"}}));
    EXPECT_EQ(record(), Lines{});
    EXPECT_EQ(capture.messages(log::Level::Info, "zelk_patcher"),
              (Lines{"Applying manual patch: " + (world / "1-update.thor").string(), "Patching completed successfully"}));

    // The listed patch of the same name is still pending.
    publish_three_patches();
    ASSERT_EQ(run(), "ok");
    EXPECT_EQ(record(), (Lines{"1-update.thor", "2-items.zelk", "3-client.thor"}));
}


TEST_F(HeadlessProgramTest, ATamperedListEndsWithStatusOne) {
    publish_three_patches();
    // The line is added after publish() signed the list, so the signature still belongs to the
    // shorter text.
    test::write_file(mirror("patchlist.txt"), text_of(mirror("patchlist.txt")) + "4-extra.thor\n");
    const auto before = test::read_file(game / "data.grf");
    const auto result = run_program(config(), {});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "Error: Signature verification failed: Signature for " + server.url() +
                                         "/patchlist.txt does not match its contents. The file was modified in "
                                         "transit, or it was signed with a different key.\n");
    EXPECT_EQ(result.standard_output.find("Patching completed successfully"), std::string::npos);
    EXPECT_EQ(test::read_file(game / "data.grf"), before);
}

TEST_F(HeadlessProgramTest, ADisabledManualPatchEndsWithStatusOne) {
    ASSERT_TRUE(tools::ThorBuilder::merging().add_file("data\\readme.txt", "manual").write(world / "m.thor"));
    Config c = config();
    c.patcher.allow_manual_patch = false;
    const auto before = test::read_file(game / "data.grf");
    // The name is relative and resolves against the program's working directory, which run_program
    // sets to the folder that holds m.thor.
    const auto result = run_program(c, {"-m", "m.thor"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "Error: Patch failed: Manual patching is disabled\n");
    // The manual patch is announced before it is refused, so this line in the output does not mean
    // that anything was applied.
    EXPECT_NE(result.standard_output.find(" INFO zelk_patcher: Applying manual patch: m.thor\n"), std::string::npos);
    EXPECT_EQ(result.standard_output.find("zelk_core::patcher"), std::string::npos);
    EXPECT_EQ(test::read_file(game / "data.grf"), before);
    // Both folders exist even after a refused run: they are created before the manual patch is
    // turned down.
    EXPECT_TRUE(std::filesystem::is_directory(game / ".patch_cache"));
    EXPECT_TRUE(std::filesystem::is_directory(work));

    // Allowed, the bare name is found in the current folder.
    c.patcher.allow_manual_patch = true;
    // run_program saves the configuration again on each call, so the changed setting reaches the
    // program.
    const auto applied = run_program(c, {"-m", "m.thor"});
    EXPECT_EQ(applied.status, 0) << applied.standard_error;
    EXPECT_EQ(test::grf_texts(game / "data.grf").at("data\\readme.txt"), "manual");
}

}  // namespace
}  // namespace zelk::core

namespace zelk::core {
namespace {

using namespace headless_test;

// Serves the mirror's signed patch list and holds the first request until opened, so that
// the run that asked keeps the game folder for as long as the test needs; later requests
// are answered at once (a second run that got past the folder's lock would finish).
class GatedPatchList {
public:
    // The routes run on the server's threads and use this object through the captured pointer, so
    // it must stay at its address while the server lives.
    explicit GatedPatchList(std::filesystem::path site)
        : site_(std::move(site)), server_([this](httplib::Server& routes) {
              routes.Get("/patchlist.txt", [this](const httplib::Request&, httplib::Response& response) {
                  // exchange returns the old value: the first request sees false and waits, later
                  // ones see true and go straight to the answer. The flag is set before the wait,
                  // which is what lets the test notice the request while it is still held.
                  if (!asked_.exchange(true))
                      while (!open_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  response.set_content(text_of(site_ / "patchlist.txt"), "text/plain");
              });
              routes.Get("/patchlist.txt.sig", [this](const httplib::Request&, httplib::Response& response) {
                  response.set_content(text_of(site_ / "patchlist.txt.sig"), "text/plain");
              });
          }) {}
    // Opens the gate before the members are destroyed, so a handler still waiting can finish while
    // the server shuts down.
    ~GatedPatchList() { open(); }

    std::string url() const { return server_.url() + "/patchlist.txt"; }
    // Returns once the first request arrived (its run holds the folder by then).
    bool wait_for_first_request() const {
        // Gives up after about ten seconds (2000 waits of 5 ms) and then returns false instead of
        // blocking the test.
        for (int attempt = 0; attempt < 2000 && !asked_.load(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return asked_.load();
    }
    void open() { open_.store(true); }

private:
    std::filesystem::path site_;
    std::atomic<bool> asked_{false};
    std::atomic<bool> open_{false};
    // Declared last so that the path and both flags exist before the server can call a route, and
    // are destroyed after it.
    test::FaultServer server_;
};

// The first run is held at its list request while other runs try the same folder. The second
// program is a separate process, so the hold has to work between processes and not just between
// threads.
class OneRunPerGameFolderTest : public HeadlessProgramTest {
protected:
    void SetUp() override {
        HeadlessProgramTest::SetUp();
        publish_three_patches();
        ASSERT_TRUE(tools::ThorBuilder::merging().add_file("data\readme.txt", "manual").write(world / "m.thor"));
        // Only the list comes through the gate; the configured mirror is still nginx, which serves
        // the patches.
        gated.patcher.patch_list_url = list.url();
    }

    // A second run of the program on the folder while the first holds it: it fails at once
    // and writes nothing, with or without a manual patch.
    void expect_second_program_refused() {
        // Call this while the gate is still closed. The first run has then applied nothing, so any
        // change found below would come from the refused program.
        const auto archive = test::read_file(game / "data.grf");
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"-m", "m.thor"}}) {
            const auto second = run_program(gated, arguments);
            EXPECT_EQ(second.status, 1);
            EXPECT_EQ(second.standard_error, "Error: " + refusal + "\n");
            EXPECT_EQ(second.standard_output.find("Patching completed successfully"), std::string::npos);
        }
        EXPECT_EQ(test::read_file(game / "data.grf"), archive);
        EXPECT_EQ(record(), Lines{});
        EXPECT_FALSE(std::filesystem::exists(game / "System"));
        EXPECT_EQ(test::work_files_of(game / "data.grf"), Lines{});
    }

    // The first run, once let through, applied every patch once.
    void expect_first_run_whole() {
        // Call this after the thread of the first run was joined; before that the files may still
        // be changing.
        EXPECT_EQ(test::grf_texts(game / "data.grf"),
                  (Texts{{"data\\item.txt", "a sword"}, {"data\\readme.txt", "version 2"}}));
        EXPECT_EQ(text_of(game / "System" / "notice.txt"), "maintenance");
        EXPECT_EQ(record(), (Lines{"1-update.thor", "2-items.zelk", "3-client.thor"}));
    }

    GatedPatchList list{site};
    Config gated = config();
    // The program prints this text after "Error: ", while the window's commands return it as it
    // stands.
    const std::string refusal = "Patch failed: Another patch run is using the game folder " + game.string();
};

TEST_F(OneRunPerGameFolderTest, ASecondHeadlessRunFailsAtOnceAndTheFirstFinishesWhole) {
    std::string first;
    {
        // The thread writes to a string declared outside the block and is joined where the block
        // ends, so reading the string afterwards is no race.
        std::jthread runner([&] { first = run(gated); });
        ASSERT_TRUE(list.wait_for_first_request());
        expect_second_program_refused();
        // This has to happen before the block ends: the join waits for a run that cannot finish
        // while the gate is closed.
        list.open();
    }
    EXPECT_EQ(first, "ok");
    expect_first_run_whole();
    // The hold ended with its run: the next run finds nothing to do.
    EXPECT_EQ(run(gated), "ok");
    EXPECT_EQ(record(), (Lines{"1-update.thor", "2-items.zelk", "3-client.thor"}));
}

TEST_F(OneRunPerGameFolderTest, TheWindowsRunHoldsTheFolderAgainstHeadlessRunsAndTheReverse) {
    test::CommandHarness window(gated);
    ui::CommandAnswer answer;
    {
        // The command runs on its own thread because it does not return until the gate opens;
        // meanwhile the test calls the same harness from the main thread.
        std::jthread runner([&] { answer = window.run("start_patching"); });
        ASSERT_TRUE(list.wait_for_first_request());
        expect_second_program_refused();
        // The window's own maintenance waits its turn as well.
        EXPECT_EQ(window.run("reset_cache"), ui::CommandAnswer(tl::unexpected(refusal)));
        list.open();
    }
    EXPECT_EQ(answer, ui::null_answer());
    expect_first_run_whole();

    // A headless run (with nothing left to do) holds the folder: the window's run is refused
    // with the text its page shows.
    GatedPatchList second_list{site};
    Config held = gated;
    // A gate holds just one request in its lifetime, and the first one is used up, so the headless
    // run needs a fresh one.
    held.patcher.patch_list_url = second_list.url();
    std::string headless;
    {
        std::jthread runner([&] { headless = run(held); });
        ASSERT_TRUE(second_list.wait_for_first_request());
        // The window still points at the first list, whose gate is open. If it got past the
        // folder's lock, it would run to its end and return a different answer instead of hanging.
        EXPECT_EQ(window.run("start_patching"), ui::CommandAnswer(tl::unexpected(refusal)));
        second_list.open();
    }
    EXPECT_EQ(headless, "ok");
    expect_first_run_whole();
}

}  // namespace
}  // namespace zelk::core
