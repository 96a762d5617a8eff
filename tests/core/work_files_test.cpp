// Every writer that replaces a file whole (DATA.INI, config.yml, the registry store, the
// manual-patch copy, an archive's save) goes through its own work file beside the target:
// planted links are never written through, two writers never share a file, and what a
// killed writer left is removed by the next one.
#include <csignal>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/config/config_file.h"
#include "core/services/game_settings.h"
#include "formats/grf_reader.h"
#include "lib/grf_builder.h"
#include "platform/registry.h"
#include "platform/whole_file.h"
#include "platform/work_file.h"
#include "platform/writable_file.h"
#include "support/grf_contents.h"
#include "support/memory_registry.h"
#include "support/scoped_environment.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "ui/patch_file_copy.h"

namespace zelk::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view key_path = "Software\\Maker\\Program";
// The registry store keeps a key in one JSON file named after its path, with each backslash
// written as %5C.
constexpr std::string_view key_file = "Software%5CMaker%5CProgram.json";

std::string text_of(const fs::path& path) {
    const auto bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Goes through current_user_registry, whose files land under the fixture's XDG_CONFIG_HOME. A key
// that cannot be created gives false without trying to set the value.
bool set_width(std::uint32_t width) {
    auto key = platform::current_user_registry()->create(key_path);
    return key && (*key)->set_dword("Width", width);
}

// The starting contents of DATA.INI, and in the reader test one of the three versions that count
// as whole.
const std::string data_ini = "[Data]\n0=data.grf\n[SETTING]\nWIDTH=800\nHEIGHT=600\nSCREENMODE=0\nSOUNDVOLUME=100\n"
                             "BGMVOLUME=100\nISFULLSCREENMODE=0\nMOUSEEXCLUSIVE=0\n";

class WorkFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(game);
        fs::create_directories(outside);
        fs::create_directories(registry_store);
    }

    // dir comes first because the paths and the environment value below are built from it. It is
    // also destroyed last, after XDG_CONFIG_HOME has been dealt with.
    test::TempDir dir;
    fs::path game = dir / "game";
    fs::path outside = dir / "outside";
    test::ScopedEnvironment config_home{"XDG_CONFIG_HOME", (dir / "home").string()};
    // Must match the place the registry store derives from XDG_CONFIG_HOME; the tests look for its
    // key file and work files here.
    fs::path registry_store = dir / "home" / "zelk-patcher" / "registry";
    // Passed to apply_settings, whereas set_width uses the store on disk, so the two writers can
    // be tested apart.
    test::MemoryRegistry registry;
};

// One row of the table below: which file is written, and a call that writes it once and tells
// whether that worked.
struct Writer {
    std::string name;
    fs::path target;
    std::string old_temporary;  // the fixed name earlier builds wrote through
    std::function<bool()> write;
};

TEST_F(WorkFilesTest, NoWriterWritesThroughALinkPlantedAtAWorkFileName) {
    test::write_file(game / "DATA.INI", data_ini);
    test::write_file(dir / "update.thor", "the patch the player chose");
    ASSERT_TRUE(tools::GrfBuilder().add_file("data\\a.txt", "kept").write(game / "data.grf"));
    ASSERT_TRUE(set_width(640));
    // DATA.INI, the registry key and the archive exist already and are replaced; config.yml and
    // the copied update.thor are created. The lambdas capture by reference and run within this
    // test, in the loop below.
    const Writer writers[] = {
        {"DATA.INI", game / "DATA.INI", "DATA.INI.tmp",
         [&] { return apply_settings(game, GameSettings{1024, 768}, registry).has_value(); }},
        {"config.yml", dir / "config.yml", "config.yml.tmp", [&] { return default_config().save(dir / "config.yml").has_value(); }},
        {"registry key", registry_store / key_file, std::string(key_file) + ".tmp", [] { return set_width(1280); }},
        {"manual-patch copy", game / "update.thor", "update.thor.tmp",
         [&] { return ui::copy_patch_file(dir / "update.thor", game / "update.thor").has_value(); }},
        {"archive save", game / "data.grf", "data.grf.tmp",
         [&] {
             auto archive = formats::open_grf(game / "data.grf");
             if (!archive) return false;
             archive->patch_file("data\\b.txt", test::bytes_of("added"));
             return archive->save().has_value();
         }},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        const fs::path folder = writer.target.parent_path();
        const fs::path victim = outside / (writer.name + " victim");
        const fs::path leftover_victim = outside / (writer.name + " victim of a leftover");
        test::write_file(victim, "not the patcher's " + writer.name);
        test::write_file(leftover_victim, "not the patcher's either");
        // A writer that opened this fixed name would follow the link and overwrite the victim
        // outside the folder.
        fs::create_symlink(victim, folder / writer.old_temporary);
        // A link named like a work file of the target, as a killed writer's leftover is named.
        const fs::path planted = folder / (writer.target.filename().string() + ".tmp-Plant3");
        fs::create_symlink(leftover_victim, planted);

        ASSERT_TRUE(writer.write());

        EXPECT_EQ(text_of(victim), "not the patcher's " + writer.name);
        EXPECT_EQ(text_of(leftover_victim), "not the patcher's either");
        // symlink_status looks at the entry itself. Had a planted link been moved onto the target,
        // a plain status would follow it and still report a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(writer.target)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(planted))) << "a leftover link stays";
        // The link at the old fixed name has no ".tmp-" suffix, so the clean-up leaves it alone.
        // It is the only name left: the planted link and the writer's own work file are both gone.
        EXPECT_EQ(test::work_files_of(writer.target), std::vector<std::string>{writer.old_temporary});
        fs::remove(folder / writer.old_temporary);
    }
    EXPECT_EQ(test::grf_texts(game / "data.grf"), (std::map<std::string, std::string>{{"data\\a.txt", "kept"}, {"data\\b.txt", "added"}}));
    EXPECT_EQ(text_of(game / "update.thor"), "the patch the player chose");
    EXPECT_NE(text_of(game / "DATA.INI").find("WIDTH=1024"), std::string::npos);
}

// Two writers at once, as two windows applying settings would be, and a reader beside them:
// every read sees one whole version of the file.
TEST_F(WorkFilesTest, AReaderNeverSeesATornDataIniOrRegistryKey) {
    const GameSettings first{1024, 768};
    const GameSettings second{3840, 2160, true, false, false, false};
    // Both results are worked out beforehand, undisturbed, in a scratch folder. This relies on
    // apply_settings giving the same text whichever of the three versions it starts from, since
    // the threads overwrite each other's output.
    std::set<std::string> whole{data_ini};
    for (const GameSettings& settings : {first, second}) {
        test::TempDir scratch;
        test::write_file(scratch / "DATA.INI", data_ini);
        test::MemoryRegistry ignored;
        ASSERT_TRUE(apply_settings(scratch.path(), settings, ignored));
        whole.insert(text_of(scratch / "DATA.INI"));
    }
    // Both files must exist before the reader starts, because it counts a failed read as a torn
    // one.
    test::write_file(game / "DATA.INI", data_ini);
    ASSERT_TRUE(set_width(1));

    constexpr int rounds = 150;
    // Has to equal the number of writer threads, two for DATA.INI and two for the key. If it were
    // higher, the reader would never stop and the join would hang.
    std::atomic<int> writers_left{4};
    std::atomic<int> failed_writes{0};
    std::vector<std::string> torn_ini;
    std::vector<std::string> torn_keys;
    {
        // The jthreads join at the end of this block, so the checks after it see finished writers.
        // Only the reader thread touches the two torn lists, which therefore need no lock.
        std::vector<std::jthread> threads;
        for (const GameSettings& settings : {first, second})
            threads.emplace_back([&, settings] {
                // Each thread has its own registry, which leaves DATA.INI as the only thing these
                // writers share. The settings are captured by copy because the loop's list is gone
                // while the thread still runs.
                test::MemoryRegistry own;
                for (int round = 0; round < rounds; ++round)
                    if (!apply_settings(game, settings, own)) ++failed_writes;
                --writers_left;
            });
        for (std::uint32_t width : {1024u, 3840u})
            threads.emplace_back([&, width] {
                for (int round = 0; round < rounds; ++round)
                    if (!set_width(width + static_cast<std::uint32_t>(round))) ++failed_writes;
                --writers_left;
            });
        threads.emplace_back([&] {
            while (writers_left.load() > 0) {
                // A missing file is as wrong as a partial one: replacing must not leave a moment
                // without the target.
                if (auto text = platform::read_whole_file(game / "DATA.INI"); !text || !whole.contains(*text))
                    torn_ini.push_back(text ? *text : text.error().to_string());
                auto key = platform::read_whole_file(registry_store / key_file);
                // The key's text changes with each round, 1024 to 1173 and 3840 to 3989, so it is
                // tested for being complete JSON instead of against a list of versions.
                if (!key || !nlohmann::json::accept(*key)) torn_keys.push_back(key ? *key : key.error().to_string());
            }
        });
    }
    EXPECT_EQ(failed_writes.load(), 0);
    // front() on an empty list would be undefined, but googletest evaluates the streamed message
    // only when the check fails.
    EXPECT_TRUE(torn_ini.empty()) << torn_ini.size() << " torn reads, first: \"" << torn_ini.front() << "\"";
    EXPECT_TRUE(torn_keys.empty()) << torn_keys.size() << " torn reads, first: \"" << torn_keys.front() << "\"";
    EXPECT_TRUE(whole.contains(text_of(game / "DATA.INI")));
    EXPECT_TRUE(test::work_files_of(game / "DATA.INI").empty());
    EXPECT_TRUE(test::work_files_of(registry_store / key_file).empty());
}

// A writer killed half-way leaves its work file; the next writer of the same target removes
// it, but never a live writer's file, a folder, or what a link points to.
TEST_F(WorkFilesTest, TheNextWriterRemovesWhatAKilledWriterLeft) {
    const fs::path target = game / "DATA.INI";
    test::write_file(target, data_ini);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto work = platform::WorkFile::create(target);
        // The bytes must reach the file before the kill, as its size is checked below. SIGKILL
        // runs no destructors, so nothing in the child can remove the work file.
        if (work) (void)work->append(test::bytes_of(std::string(100'000, 'x')));
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Makes sure the child really died from a signal and did not reach its _exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto killed = test::work_files_of(target);
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(fs::file_size(game / killed[0]), 100'000u);

    auto live = platform::WorkFile::create(target);
    ASSERT_TRUE(live);
    // Only the owner may read or write a work file while it is being filled.
    EXPECT_EQ(fs::status(live->path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The folder and the link both carry six characters after ".tmp-", as real work files do, so
    // the name alone does not spare them.
    fs::create_directory(game / "DATA.INI.tmp-Folder");
    test::write_file(outside / "victim", "outside");
    fs::create_symlink(outside / "victim", game / "DATA.INI.tmp-Links1");

    ASSERT_TRUE(platform::replace_whole_file(target, "new"));
    EXPECT_EQ(text_of(target), "new");
    // The suffix of the live file is not known in advance, so the expected names are sorted before
    // comparing. The killed writer's file and the link are absent from the list.
    std::vector<std::string> kept{"DATA.INI.tmp-Folder", live->path().filename().string()};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(test::work_files_of(target), kept);
    EXPECT_EQ(text_of(outside / "victim"), "outside");

    // The live writer's file goes when it does.
    const fs::path live_path = live->path();
    // Assigning an error destroys the WorkFile held until now, and one that was not committed
    // removes its file. Which error is used does not matter.
    live = tl::unexpected(IoError::from_errno(EINVAL));
    EXPECT_FALSE(fs::exists(live_path));
}

TEST_F(WorkFilesTest, ALongTargetsWorkFileKeepsWithinTheNameLimit) {
    // 255 bytes, with a two-byte character across the point where its work file's name
    // reaches 255: that name keeps the 243 bytes before the character.
    const std::string stem(243, 'n');
    // 243 + 2 + 6 + 4 = 255 bytes. A work file name adds 11, ".tmp-" and six characters, which
    // leaves room for 244; byte 244 is the first half of the two-byte character, so the cut moves
    // back to 243.
    const fs::path target = game / (stem + "\xC3\xA9" + std::string(6, 'n') + ".ini");
    ASSERT_EQ(target.filename().string().size(), 255u);
    test::write_file(target, data_ini);
    // What a killed writer of it left, and a file of another name left alone.
    test::write_file(game / (stem + ".tmp-Left01"), "left");
    // Five characters after ".tmp-" instead of six, so it does not count as a work file.
    test::write_file(game / (stem + ".tmp-Left1"), "other");

    auto work = platform::WorkFile::create(target);
    ASSERT_TRUE(work) << work.error().to_string();
    const std::string name = work->path().filename().string();
    // 243 bytes of stem plus the 11 added ones: one below the limit, since half a character is not
    // kept.
    EXPECT_EQ(name.size(), 254u);
    EXPECT_TRUE(name.starts_with(stem + ".tmp-")) << name;
    // Already gone before anything is written: create itself clears the leftovers.
    EXPECT_FALSE(fs::exists(game / (stem + ".tmp-Left01")));
    ASSERT_TRUE(work->append(test::bytes_of("new")));
    ASSERT_TRUE(work->commit());
    EXPECT_EQ(text_of(target), "new");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(game)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{target.filename().string(), stem + ".tmp-Left1"}));
}

// Saving an archive may compress its contents, so repeated bytes could fit on the small disk. The
// sequence has a fixed start and is the same in each run; the top byte is used because the low
// bits of such a generator repeat quickly.
std::vector<std::uint8_t> incompressible(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

TEST_F(WorkFilesTest, AFullDiskNamesTheFileAndTheStep) {
    // A small file system of its own, filled by the test.
    const auto disk = test::ScopedMount::small_disk(dir / "small", "256k");
    if (!disk.mounted()) GTEST_SKIP() << "needs to mount a tmpfs (root): " << disk.failure();
    const fs::path folder = dir / "small";
    ASSERT_TRUE(tools::GrfBuilder().add_file("data\\a.txt", "kept").write(folder / "data.grf"));
    auto archive = formats::open_grf(folder / "data.grf");
    ASSERT_TRUE(archive);
    // 1 MiB against a disk of 256 KiB, so the save has to fail.
    archive->patch_file("data\\big.bin", incompressible(1 << 20));
    const auto saved = archive->save();
    ASSERT_FALSE(saved);
    const std::string text = saved.error().to_string();
    // Only the start of the work file's name can be compared, because its suffix differs each
    // time.
    EXPECT_NE(text.find("Failed to write " + (folder / "data.grf.tmp-").string()), std::string::npos) << text;
    EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
    EXPECT_EQ(test::grf_texts(folder / "data.grf"), (std::map<std::string, std::string>{{"data\\a.txt", "kept"}}));
    // The failed save removes its work file, which also gives its space back to the steps that
    // follow.
    EXPECT_TRUE(test::work_files_of(folder / "data.grf").empty());

    const std::string big(1 << 20, 'x');
    const auto written = platform::replace_whole_file(folder / "DATA.INI", big);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), IoError::Kind::StorageFull);
    EXPECT_TRUE(written.error().to_string().starts_with("Failed to write " + (folder / "DATA.INI.tmp-").string()))
        << written.error().to_string();
    EXPECT_FALSE(fs::exists(folder / "DATA.INI"));

    // Files written in place (a download's partial file, the applied record) say so too.
    auto part = platform::WritableFile::open(folder / "patch.thor.part", platform::WritableFile::Open::Truncate);
    ASSERT_TRUE(part);
    const auto appended = part->write_all(incompressible(1 << 20));
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().to_string(),
              "Failed to write " + (folder / "patch.thor.part").string() + ": No space left on device (os error 28)");
}

}  // namespace
}  // namespace zelk::core
