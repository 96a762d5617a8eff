// The headless run where the game folder cannot be written, belongs in part to another user,
// or fills its disk, where two clients are patched at once, and the texts of its failures.
#include "e2e/headless_run_fixture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/folder_lock.h"
#include "support/scoped_mount.h"

namespace zelk::core {
namespace {

using namespace headless_test;
namespace fs = std::filesystem;

// The same number is spelled out in the setpriv arguments below; the two must stay equal.
constexpr unsigned kNobody = 65534;
const std::string lock_name = platform::FolderLock::file_name;

// The seed is a copy that advances with each byte, so equal seeds give equal bytes and different
// patches can be made from 1 and 2. The top byte of the state varies best.
std::vector<std::uint8_t> noise(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    return bytes;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(HeadlessRunTest, AReadOnlyGameFolderIsCheckedAndARunWithWorkStopsAtItsFirstWrite) {
    publish_three_patches();
    ASSERT_EQ(run(), "ok");
    const fs::path view = world / "read-only";
    // The view shows the same folder under a second path. Runs through it cannot write, while the
    // test still changes the files through game.
    const auto mount = test::ScopedMount::read_only_view(game, view);
    if (!mount.mounted()) GTEST_SKIP() << "needs a read-only bind mount (root): " << mount.failure();
    Config c = config();
    c.app.game_directory = view.string();
    // The patch lies on the mirror from now on but is not offered until the patch list names it in
    // the loop.
    ASSERT_TRUE(tools::ThorBuilder::merging().add_file("data\\readme.txt", "version 3").write(mirror("4-more.thor")));

    // The lock file the first run left, and none: a folder no run could write in yet.
    for (const bool lock_file : {true, false}) {
        SCOPED_TRACE(lock_file ? "with a lock file" : "without a lock file");
        if (!lock_file) fs::remove(game / lock_name);
        // Takes 4-more.thor off the list again after the first pass, so that this run has nothing
        // to apply. It must succeed although it cannot write a lock file.
        publish({"1-update.thor", "2-items.zelk", "3-client.thor"});
        capture.clear();
        EXPECT_EQ(run(c), "ok");
        EXPECT_EQ(patcher_lines(), (Lines{"Starting full patch process", "Found 0 patches to apply",
                                          "All patches applied successfully"}));

        publish({"1-update.thor", "2-items.zelk", "3-client.thor", "4-more.thor"});
        // With a patch to apply, the run stops when it opens the archive for writing. The record
        // of applied patches stays at three, and the lock file is neither created nor removed.
        EXPECT_EQ(run(c), "Patch failed: Cannot open " + (view / "data.grf").string() +
                              " for writing: Read-only file system (os error 30)");
        EXPECT_EQ(record(), (Lines{"1-update.thor", "2-items.zelk", "3-client.thor"}));
        EXPECT_EQ(fs::exists(game / lock_name), lock_file);
    }
}

TEST_F(HeadlessProgramTest, ALockFileOfAnotherUserLetsTheUsersWhoMayWriteTheClientPatchIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to run the program as a second user";
    publish_three_patches();
    ASSERT_EQ(run(), "ok");
    // The client becomes the second user's, all but the lock file that the first run left.
    fs::permissions(world.path(), fs::perms(0755), fs::perm_options::replace);
    // lchown changes a link itself and not the file it points to. The iterator does not return the
    // starting folder, so game is changed separately below, and the lock file then goes back to
    // root.
    for (const auto& item : fs::recursive_directory_iterator(game))
        ASSERT_EQ(::lchown(item.path().c_str(), kNobody, kNobody), 0) << item.path();
    ASSERT_EQ(::chown(game.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown((game / lock_name).c_str(), 0, 0), 0);
    // The second user needs a TMPDIR it can write to, for the downloads.
    const fs::path own_temporary = world / "nobody-tmp";
    fs::create_directory(own_temporary);
    ASSERT_EQ(::chown(own_temporary.c_str(), kNobody, kNobody), 0);
    const fs::path config_path = world / "config.yml";
    ASSERT_TRUE(config().save(config_path));
    // The file belongs to root, so the second user can read it only if others are allowed to.
    fs::permissions(config_path, fs::perms(0644), fs::perm_options::replace);

    auto run_as_second_user = [&] {
        test::ProcessOptions options;
        options.working_directory = world.path();
        options.environment = {{"TMPDIR", own_temporary.string()}, {"NO_COLOR", "1"}};
        // Clearing the supplementary groups matters: a group inherited from root could otherwise
        // grant access. Everything after "--" is the program and its own arguments.
        return test::run_process("/usr/bin/setpriv",
                                 {"--reuid=65534", "--regid=65534", "--clear-groups", "--", ZELK_PATCHER_EXE,
                                  "--headless", "-c", config_path.string()},
                                 options);
    };
    const auto up_to_date = run_as_second_user();
    EXPECT_EQ(up_to_date.status, 0) << up_to_date.standard_error;
    EXPECT_NE(up_to_date.standard_output.find("Found 0 patches to apply"), std::string::npos) << up_to_date.standard_output;

    ASSERT_TRUE(tools::ThorBuilder::merging().add_file("data\\readme.txt", "version 3").write(mirror("4-more.thor")));
    publish({"1-update.thor", "2-items.zelk", "3-client.thor", "4-more.thor"});
    const auto patched = run_as_second_user();
    EXPECT_EQ(patched.status, 0) << patched.standard_error;
    EXPECT_EQ(test::grf_texts(game / "data.grf").at("data\\readme.txt"), "version 3");
    EXPECT_EQ(record(), (Lines{"1-update.thor", "2-items.zelk", "3-client.thor", "4-more.thor"}));
    struct stat info {};
    ASSERT_EQ(::stat((game / lock_name).c_str(), &info), 0);
    // Still root's: the second user's runs worked with the existing lock file and did not put one
    // of their own in its place.
    EXPECT_EQ(info.st_uid, 0u);
}

TEST_F(HeadlessRunTest, AFolderOrALinkAtTheLockFilesNameIsNamedInTheFailure) {
    publish_three_patches();
    const fs::path lock = game / lock_name;
    // Each case holds a label, the step that plants the obstacle and the reason expected in the
    // message. The steps are run in the loop, one at a time.
    const std::vector<std::tuple<std::string, std::function<void()>, std::string>> cases{
        {"a folder", [&] { fs::create_directory(lock); }, "it is a folder, not a lock file"},
        {"a link", [&] { fs::create_symlink(world / "elsewhere", lock); }, "it is a link, not a lock file"},
    };
    for (const auto& [what, plant, why] : cases) {
        SCOPED_TRACE(what);
        plant();
        EXPECT_EQ(run(), "IO error: Failed to open the lock file " + lock.string() + ": " + why);
        // Removes the folder or the link itself, so the next case and the final run start with the
        // name free.
        fs::remove_all(lock);
        // The lock comes before any patching: three patches are waiting, yet none is recorded.
        EXPECT_EQ(record(), Lines{});
    }
    EXPECT_EQ(run(), "ok");
}

TEST_F(HeadlessRunTest, AFullDiskDuringASpliceNamesTheArchiveAndLeavesItAsItWas) {
    const fs::path small = world / "small-client";
    const auto disk = test::ScopedMount::small_disk(small, "512k");
    if (!disk.mounted()) GTEST_SKIP() << "needs to mount a tmpfs (root): " << disk.failure();
    const auto before = tools::GrfBuilder().add_file("data\\map.gat", "map A").build().value();
    // 1 MiB of noise does not compress, so the grown archive cannot fit on the 512 KiB disk.
    const auto after = tools::append_to_grf(before, {tools::GrfEntryInput{.name = "data\\big.bin", .content = noise(1 << 20, 7)}});
    ASSERT_TRUE(after);
    test::write_file(world / "before.grf", before);
    test::write_file(world / "after.grf", *after);
    // The client's archive is byte for byte the one the splice patch was made from. The patch's
    // inputs stay in world and take no room on the small disk.
    test::write_file(small / "sdata.grf", before);
    ASSERT_TRUE(tools::write_splice_patch(world / "before.grf", world / "after.grf", "sdata.grf", mirror("z1.zgp")));
    publish({"z1.zgp"});
    Config c = config();
    c.app.game_directory = small.string();

    // The message names the archive and no work file beside it.
    EXPECT_EQ(run(c), "Format error: IO error: Failed to write " + (small / "sdata.grf").string() +
                          ": No space left on device (os error 28)");
    // Comparing all bytes also shows that the part written before the disk was full has been taken
    // back.
    EXPECT_EQ(test::read_file(small / "sdata.grf"), before);
}

// Two clients whose lists name a patch of one name with other bytes, patched at the same
// time by two programs, round after round: each gets its own patch.
TEST_F(HeadlessProgramTest, TwoGameFoldersDownloadPatchesOfOneNameApart) {
    const std::string name = "2026-12-01.thor";
    // What one side needs in each round: its folder, the text its archive must end up with, and
    // the configuration file handed to the program.
    struct Client {
        fs::path folder;
        std::string content;
        Config config;
        fs::path config_path;
    };
    const auto pristine = test::read_file(game / "data.grf");
    std::vector<Client> clients;
    for (const std::string side : {"a", "b"}) {
        const fs::path folder = world / ("client-" + side);
        fs::create_directories(folder);
        fs::create_directories(site / side);
        // Seeds 1 and 2 make 3 MiB of different noise, so a patch taken from the other side shows
        // up in the archive's contents.
        const std::string content = text(noise(3 << 20, side == "a" ? 1 : 2));
        ASSERT_TRUE(tools::ThorBuilder::merging().add_file("data\\big.bin", content).write(site / side / name));
        const auto bytes = test::read_file(site / side / name);
        // A line of the list is name, digest and size. The name is the same on both sides while
        // the digest differs, and the list is signed only after it is written.
        test::write_file(site / side / "patchlist.txt",
                         name + " " + sha256_hex(bytes) + " " + std::to_string(bytes.size()) + "\n");
        pair.sign_file(site / side / "patchlist.txt");
        Config c = config();
        c.app.game_directory = folder.string();
        c.patcher.mirrors = {{"mirror " + side, server.url() + "/" + side, 0}};
        c.patcher.patch_list_url = server.url() + "/" + side + "/patchlist.txt";
        const fs::path config_path = world / ("config-" + side + ".yml");
        ASSERT_TRUE(c.save(config_path));
        clients.push_back({folder, content, c, config_path});
    }

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Sized before the threads start, so each one writes to its own element and no lock is
        // needed.
        std::vector<test::ProcessResult> results(clients.size());
        {
            std::vector<std::jthread> programs;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                // Puts back the unpatched archive and drops the record, or later rounds would find
                // nothing to do. Both folders are ready before either program starts. In the first
                // round there is no record, and remove accepts that.
                test::write_file(clients[i].folder / "data.grf", pristine);
                fs::remove(clients[i].folder / ".patch_cache" / "applied_patches.txt");
            }
            for (std::size_t i = 0; i < clients.size(); ++i)
                programs.emplace_back([&, i] {
                    test::ProcessOptions options;
                    // Both programs share one TMPDIR on purpose: downloads kept there by patch
                    // name alone would collide.
                    options.environment = {{"TMPDIR", (world / "tmp").string()}, {"NO_COLOR", "1"}};
                    results[i] = test::run_process(ZELK_PATCHER_EXE, {"--headless", "-c", clients[i].config_path.string()},
                                                   options);
                });
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            EXPECT_EQ(results[i].status, 0) << results[i].standard_error;
            const auto texts = test::grf_texts(clients[i].folder / "data.grf");
            // find is used so that a missing entry fails the check instead of throwing.
            const auto patched = texts.find("data\\big.bin");
            EXPECT_TRUE(patched != texts.end() && patched->second == clients[i].content) << clients[i].folder;
        }
    }
    // Each folder's downloads went to a folder of its own, emptied as its patches were applied.
    for (const Client& client : clients) {
        const fs::path downloads = download_folder_of(world / "tmp" / "zelk_patcher", client.folder);
        // Must hold before the next check, because is_empty throws on a path that does not exist.
        ASSERT_TRUE(fs::is_directory(downloads));
        EXPECT_TRUE(fs::is_empty(downloads)) << downloads;
    }
}

}  // namespace
}  // namespace zelk::core
