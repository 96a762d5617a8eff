/*
 * Loads and saves config files on the real disk, working in temporary folders that each test makes
 * for itself. The load tests put a missing, malformed or unreadable file in place, call
 * load_config and compare the error's kind and text. The save tests call Config::save and then
 * read the target back, looking for leftover work files as well. A log::Capture must exist before
 * the load whose warnings are counted, since the counts cover what was logged while it was in
 * place. Expected file contents come from serialize_config_yaml, so these tests pin the file
 * handling and not the YAML layout.
 */
#include "core/config/config_file.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "core/config/config_yaml.h"
#include "platform/whole_file.h"
#include "support/fifo_guard.h"
#ifndef _WIN32
#include "support/scoped_mount.h"
#endif
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

std::string text_of(const std::filesystem::path& path) {
    const auto bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Dereferences the result unchecked, so it relies on the defaults being writable as YAML, which
// the writer tests assert.
std::string default_text() { return *serialize_config_yaml(default_config()); }

TEST(LoadConfigTest, MissingFileIsCreatedWithTheDefaultsAndReadBackNextTime) {
    test::TempDir dir;
    const auto path = dir / "config.yml";
    log::Capture capture;
    const auto loaded = load_config(path);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, default_config());
    EXPECT_EQ(capture.messages(log::Level::Warn, "zelk_patcher"),
              std::vector<std::string>{"Config file not found at " + path.string() + ", creating default config"});
    // Counts records of every level and target, so the warning above must be the only thing
    // logged.
    EXPECT_EQ(capture.records().size(), 1U);
    EXPECT_EQ(text_of(path), default_text());
    EXPECT_TRUE(test::work_files_of(path).empty());

    // Clearing here makes the later emptiness check speak for the second load alone: it must find
    // the file and stay silent.
    capture.clear();
    const auto again = load_config(path);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, default_config());
    EXPECT_TRUE(capture.records().empty());
}

TEST(LoadConfigTest, FailuresCarryTheirVariantAndText) {
    test::TempDir dir;
    log::Capture capture;

    const auto in_missing_folder = load_config(dir / "absent" / "config.yml");
    ASSERT_FALSE(in_missing_folder.has_value());
    // Kinds rather than the system's wording, which differs between Linux and Windows.
    EXPECT_EQ(in_missing_folder.error().kind(), CoreError::Kind::Io);
    // The load itself turns a missing file into a new one, so NotFound surfaces only because the
    // folder that would hold it is missing too.
    EXPECT_EQ(in_missing_folder.error().io()->kind(), IoError::Kind::NotFound);
    EXPECT_TRUE(in_missing_folder.error().to_string().starts_with("IO error: "));
    // The step and the file are ours on both systems; what follows them is the system's.
    EXPECT_TRUE(in_missing_folder.error().to_string().starts_with(
        "IO error: Failed to create a work file for " + (dir / "absent" / "config.yml").string() + ": "));
#ifndef _WIN32
    EXPECT_EQ(in_missing_folder.error().to_string(), "IO error: Failed to create a work file for " +
                                                         (dir / "absent" / "config.yml").string() +
                                                         ": No such file or directory (os error 2)");
#endif
    // Creating the defaults must not create parent folders on the way.
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
    // The "not found" warning is logged even though writing the defaults then fails.
    EXPECT_EQ(capture.messages(log::Level::Warn, "zelk_patcher").size(), 1U);

    std::filesystem::create_directory(dir / "folder.yml");
    const auto folder = load_config(dir / "folder.yml");
    EXPECT_EQ(folder.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(folder.error().io()->kind(), IoError::Kind::IsADirectory);

    // The explicit length of 10 keeps the embedded zero bytes; without it the string would end
    // after "a", at three bytes. The literal is split because "\xfe" directly followed by "a"
    // would be read as one longer hex escape.
    test::write_file(dir / "utf16.yml", std::string("\xff\xfe" "a\0p\0p\0:\0", 10));
    const auto utf16 = load_config(dir / "utf16.yml");
    EXPECT_EQ(utf16.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(utf16.error().to_string(), "IO error: stream did not contain valid UTF-8");

    std::string empty_lists = default_text();
    // Cuts from the mirrors key up to the patch_list_url key, so the whole list goes however many
    // entries the defaults have.
    empty_lists.replace(empty_lists.find("  mirrors:\n"), empty_lists.find("  patch_list_url:") - empty_lists.find("  mirrors:\n"),
                        "  mirrors: []\n");
    // 39 is the length of the URL being replaced, and 8 below that of "data.grf". Both must change
    // together with the default texts, or the edit leaves stray characters behind.
    empty_lists.replace(empty_lists.find("https://patch.example.com/patchlist.txt"), 39, "''");
    empty_lists.replace(empty_lists.find("data.grf"), 8, "''");
    test::write_file(dir / "empty.yml", empty_lists);
    const auto invalid = load_config(dir / "empty.yml");
    EXPECT_EQ(invalid.error().kind(), CoreError::Kind::InvalidConfig);
    // Mirrors, patch list URL and the data.grf entry are all empty by now, yet the text names the
    // mirrors alone: the first failed check is the one reported.
    EXPECT_EQ(invalid.error().to_string(), "Invalid configuration: At least one mirror must be configured");
    EXPECT_TRUE(invalid.error().causes().empty());

    // An unclosed flow list is a YAML syntax error, while the empty file further down is readable
    // YAML that lacks a required field. Both end as Config errors.
    test::write_file(dir / "broken.yml", "app: [\n");
    const auto broken = load_config(dir / "broken.yml");
    EXPECT_EQ(broken.error().kind(), CoreError::Kind::Config);
    ASSERT_EQ(broken.error().causes().size(), 1U);
    EXPECT_EQ(broken.error().to_string(), "Config error: " + broken.error().causes()[0]);

    test::write_file(dir / "empty-file.yml", "");
    EXPECT_EQ(load_config(dir / "empty-file.yml").error().to_string(), "Config error: missing field `app`");
    // Still the single warning from the missing folder: files that exist but cannot be used are
    // reported through the error and not logged as warnings.
    EXPECT_EQ(capture.messages(log::Level::Warn, "zelk_patcher").size(), 1U);
}

TEST(LoadConfigTest, AConfigThatIsNoFileOrLargerThanAnyIsAnIoErrorWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << test::kNoFifoOnWindows;
#else
    test::TempDir dir;
    // Reading /dev/zero never reaches an end, so a loader that read first and checked the size
    // afterwards would not return.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.yml");
    // One byte over the limit: 1024 * 1024 + 1 = 1048577 against 1048576.
    test::write_file(dir / "large.yml", std::string(1024 * 1024 + 1, '#'));
    // Opening a fifo for reading normally blocks until a writer appears, so the file type has to
    // be found out without such an open.
    test::FifoGuard fifo(dir / "fifo.yml");
    ASSERT_TRUE(fifo.made());
    const std::vector<std::pair<std::filesystem::path, std::string>> cases{
        {dir / "fifo.yml", (dir / "fifo.yml").string() + " is not a regular file"},
        {dir / "zero.yml", (dir / "zero.yml").string() + " is not a regular file"},
        {dir / "large.yml", (dir / "large.yml").string() + " is 1048577 bytes; the limit is 1048576"},
    };
    for (const auto& [path, text] : cases) {
        const auto loaded = load_config(path);
        ASSERT_FALSE(loaded) << path;
        EXPECT_EQ(loaded.error().to_string(), "IO error: " + text);
    }
    EXPECT_FALSE(fifo.released()) << "loading waited on the fifo";
#endif
}

TEST(ConfigSaveTest, ReplacesTheWholeFile) {
    test::TempDir dir;
    const auto path = dir / "config.yml";
    // The old content is far longer than the new YAML, so writing over it without truncating would
    // leave a tail of '#' that the comparison below catches.
    test::write_file(path, std::string(100000, '#'));
    Config config = default_config();
    config.app.game_directory = "/games/ro";
    ASSERT_TRUE(config.save(path).has_value());
    EXPECT_EQ(text_of(path), *serialize_config_yaml(config));
    EXPECT_TRUE(test::work_files_of(path).empty());
}

TEST(ConfigSaveTest, AFailedSaveLeavesThePreviousFileWhole) {
    test::TempDir dir;
    const auto path = dir / "config.yml";
    test::write_file(path, default_text());
    Config config = default_config();
    config.app.game_directory = "/games/ro";

    // The rename fails after the temporary file was written: it is removed again.
    const auto folder_target = dir / "folder";
    // A file cannot be renamed over a directory, which makes the very last step of the save fail.
    // The inner folder shows that the target's content survives.
    std::filesystem::create_directories(folder_target / "inside");
    EXPECT_FALSE(config.save(folder_target).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(folder_target / "inside"));
    EXPECT_TRUE(test::work_files_of(folder_target).empty());

    // A configuration that cannot be written as YAML writes nothing.
    config.app.name = "\xff";
    const auto unwritable = config.save(path);
    EXPECT_EQ(unwritable.error().kind(), CoreError::Kind::Config);
    EXPECT_EQ(text_of(path), default_text());
    EXPECT_TRUE(test::work_files_of(path).empty());
}

#ifndef _WIN32
TEST(ConfigSaveTest, AWorkFileThatCannotBeMadeLeavesTheTargetWhole) {
    test::TempDir dir;
    // A file system with room for its root and the target only: no work file can be made.
    const auto disk = test::ScopedMount::small_disk(dir / "full", "64k", 2);
    // Without the small disk the save would simply succeed, so the test is skipped rather than
    // failed where mounting is not possible.
    if (!disk.mounted()) GTEST_SKIP() << "needs to mount a tmpfs (root): " << disk.failure();
    const auto no_room = dir / "full" / "config.yml";
    // Takes the second and last place on the disk. It has to come before the save, whose work file
    // would be the third.
    test::write_file(no_room, default_text());
    Config config = default_config();
    config.app.game_directory = "/games/ro";
    const auto blocked = config.save(no_room);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(text_of(no_room), default_text());
}
#endif

}  // namespace
}  // namespace zelk::core
