/*
 * Checks how game settings travel between a GameSettings value, the DATA.INI file and the
 * registry, using real temporary folders and an in-memory registry. Loading takes DATA.INI when it
 * is there, and otherwise the registry if opensetup.exe lies in the same folder, with defaults
 * filling whatever is absent or unusable. Applying rewrites or creates DATA.INI and then stores
 * values in the registry, where a refusal costs a warning and not the call. The later tests take
 * the failing saves, with Untouched holding a snapshot from before the call to compare with
 * afterwards. Log output counts as behaviour here, so several tests compare exact messages.
 */
#include "core/json/record_json.h"
#include "core/services/data_ini.h"
#include "core/services/game_settings.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/memory_registry.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using platform::RegistryType;
using platform::RegistryValue;
using test::MemoryRegistry;
using test::TempDir;

// Log target that the captured messages are filtered by, so records from other parts of the
// program do not disturb the exact comparisons.
constexpr std::string_view target = "zelk_core::game_settings";
constexpr std::string_view key = game_registry_key;

// Copies the bytes unchanged, so a stray carriage return or a missing final newline shows up in a
// comparison.
std::string read_text(const std::filesystem::path& path) {
    const auto bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Names in a folder, sorted because directory_iterator gives no fixed order. Comparing the whole
// list also catches a leftover work file, whatever it is called.
std::vector<std::string> folder_listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Positional shorthand in the field order of GameSettings. vsync defaults to true because neither
// DATA.INI nor the registry carries it, so a loaded value has it on.
GameSettings settings(std::uint32_t width, std::uint32_t height, bool fullscreen, bool sound, bool bgm,
                      bool mouse_freedom, bool vsync = true) {
    return GameSettings{width, height, fullscreen, sound, bgm, mouse_freedom, vsync};
}

// Spelled out and not taken from GameSettings{}, so that a changed default in the struct fails a
// test instead of moving the expectations along with it.
const GameSettings defaults = settings(1920, 1080, false, true, true, true);

TEST(GameSettingsTest, JsonFormKeepsFieldOrder) {
    // Compares the dumped text and not a parsed object, since key order would be lost in parsing.
    // The switches alternate up to mouse_freedom, so exchanging two neighbours there changes the
    // text.
    EXPECT_EQ(core::record_json(settings(800, 600, true, false, true, false, false)).dump(),
              R"({"resolution_width":800,"resolution_height":600,"fullscreen":true,"sound_enabled":false,)"
              R"("bgm_enabled":true,"mouse_freedom":false,"vsync":false})");
    EXPECT_EQ(GameSettings{}, defaults);
}

TEST(GameSettingsTest, LoadsDataIniKeysInAnySection) {
    struct Case {
        const char* text;
        GameSettings expected;
    };
    // Keys match in exact case and in any section when read. Numbers must fit 32 unsigned bits:
    // 4294967295 is taken, while 4294967296, -1, ++5 and 5px leave the default; one leading plus
    // is accepted. SCREENMODE and ISFULLSCREENMODE set the same switch and the later line wins.
    // Some switches compare text, not numbers: SCREENMODE=01 is not fullscreen, and
    // MOUSEEXCLUSIVE=00 does not count as 0, so the mouse is not free. A volume of 50 means on; 0
    // or text that is no number means off.
    const Case cases[] = {
        {"", defaults},
        {"[SETTING]\r\nWIDTH=1024\r\nHEIGHT=768\r\nSCREENMODE=1\r\n", settings(1024, 768, true, true, true, true)},
        {"WIDTH = 1024 \nHEIGHT=\t+768", settings(1024, 768, false, true, true, true)},
        {"WIDTH=-1\nHEIGHT=4294967296", defaults},
        {"WIDTH=4294967295\nHEIGHT=0", settings(4294967295u, 0, false, true, true, true)},
        {"WIDTH=++5\nHEIGHT=5px\nWIDTH=", defaults},
        {"width=800\nWidth=800\n", defaults},
        {"[Data]\n0=data.grf\n[SETTING]\nWIDTH=640\n[OTHER]\nHEIGHT=480\n",
         settings(640, 480, false, true, true, true)},
        {"SCREENMODE=1\nISFULLSCREENMODE=0\n", defaults},
        {"ISFULLSCREENMODE=0\nSCREENMODE=1\n", settings(1920, 1080, true, true, true, true)},
        {"SCREENMODE=01\n", defaults},
        {"MOUSEEXCLUSIVE=0\n", defaults},
        {"MOUSEEXCLUSIVE=00\n", settings(1920, 1080, false, true, true, false)},
        {"MOUSEEXCLUSIVE=1\n", settings(1920, 1080, false, true, true, false)},
        {"SOUNDVOLUME=0\nBGMVOLUME=50\n", settings(1920, 1080, false, false, true, true)},
        {"SOUNDVOLUME=loud\nBGMVOLUME=\n", settings(1920, 1080, false, false, false, true)},
        {"; WIDTH=1\n# comment\nno equals sign\n=7\nVSYNC=0\n", defaults},
        // White space is any Unicode White_Space, here U+3000 and U+00A0.
        {"\u3000WIDTH\u00a0=\u30001280\u00a0\n", settings(1280, 1080, false, true, true, true)},
    };
    // DATA.INI wins over the registry even beside opensetup.exe.
    MemoryRegistry registry;
    // A width that no case expects: a load that fell back to the registry would report 4 and fail
    // the comparison.
    registry.put_dword(key, "Width", 4);
    for (const Case& c : cases) {
        TempDir dir;
        test::write_file(dir / "DATA.INI", c.text);
        test::write_file(dir / "opensetup.exe", "");
        auto loaded = load_settings(dir.path(), registry);
        // GoogleTest evaluates the streamed message only when the assertion fails, so error() is
        // not called on a successful result.
        ASSERT_TRUE(loaded) << c.text << ": " << loaded.error().to_string();
        EXPECT_EQ(*loaded, c.expected) << c.text;
    }
}

TEST(GameSettingsTest, WithoutDataIniReadsTheRegistryOnlyBesideOpensetup) {
    TempDir dir;
    MemoryRegistry registry;
    // Present from the start, so the first load proves that the value is ignored while
    // opensetup.exe is missing, and not merely that there was nothing to read.
    registry.put_dword(key, "Width", 1280);
    {
        // Each capture lives in its own block, which keeps the silent first load apart from the
        // second one with its two messages.
        log::Capture capture;
        EXPECT_EQ(load_settings(dir.path(), registry), defaults);
        EXPECT_TRUE(capture.records().empty());
    }
    test::write_file(dir / "opensetup.exe", "");
    {
        log::Capture capture;
        EXPECT_EQ(load_settings(dir.path(), registry), settings(1280, 1080, false, true, true, true));
        EXPECT_EQ(capture.messages(log::Level::Info, target),
                  (std::vector<std::string>{"DATA.INI not found, attempting to read from opensetup.exe",
                                            "Loaded settings from Windows Registry (opensetup.exe fallback)"}));
    }
    // A game folder that does not exist is simply one without DATA.INI.
    EXPECT_EQ(load_settings(dir / "missing", registry), defaults);
}

TEST(GameSettingsTest, RegistryValuesOfEveryTypeAndAnUnreadableKey) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, RegistryValue>> values;
        GameSettings expected;
    };
    // Four bytes long, exactly the size of a DWORD, so only the type check can turn it down.
    const RegistryValue text_1 = {RegistryType::String, {'1', 0, 0, 0}};
    // A value of the wrong type or size is skipped on its own and its field keeps the default.
    // Big-endian bytes 00 00 05 00 read as 0x500, which is 1280. Fullscreen takes 1 as on but not
    // 2, while a volume of 7 still counts as on, just like 100.
    const Case cases[] = {
        {"little-endian",
         {{"Width", platform::dword_registry_value(1024)},
          {"Height", platform::dword_registry_value(768)},
          {"Fullscreen", platform::dword_registry_value(1)},
          {"SoundVolume", platform::dword_registry_value(0)},
          {"BGMVolume", platform::dword_registry_value(0)}},
         settings(1024, 768, true, false, false, true)},
        {"big-endian",
         {{"Width", {RegistryType::DwordBigEndian, {0, 0, 0x05, 0x00}}},
          {"Fullscreen", {RegistryType::DwordBigEndian, {0, 0, 0, 1}}},
          {"SoundVolume", {RegistryType::DwordBigEndian, {0, 0, 0, 0}}}},
         settings(1280, 1080, true, false, true, true)},
        {"text values",
         {{"Width", text_1},
          {"Height", text_1},
          {"Fullscreen", text_1},
          {"SoundVolume", text_1},
          {"BGMVolume", text_1}},
         defaults},
        {"other sizes and types",
         {{"Width", {RegistryType::Dword, {0, 4, 0}}},
          {"Height", {RegistryType::Dword, {0, 4, 0, 0, 0}}},
          {"Fullscreen", {RegistryType::Qword, {1, 0, 0, 0}}},
          {"SoundVolume", {RegistryType::Binary, {0, 0, 0, 0}}},
          {"BGMVolume", {static_cast<RegistryType>(0x12345), {0, 0, 0, 0}}}},
         defaults},
        {"fullscreen 2, volumes not 100",
         {{"Fullscreen", platform::dword_registry_value(2)}, {"BGMVolume", platform::dword_registry_value(7)}},
         defaults},
    };
    for (const Case& c : cases) {
        TempDir dir;
        test::write_file(dir / "opensetup.exe", "");
        MemoryRegistry registry;
        // Creates the key itself, so that each case tests its values and not the path for a key
        // that cannot be opened.
        registry.add_key(key);
        for (const auto& [name, value] : c.values) registry.put(key, name, value);
        EXPECT_EQ(load_settings(dir.path(), registry), c.expected) << c.name;
    }

    TempDir dir;
    test::write_file(dir / "opensetup.exe", "");
    // First round: the key does not exist. Second round: it exists with a width of 1, but opening
    // is refused. Both must end in the same warning and in defaults, so the stored 1 must not come
    // through.
    for (const bool refused : {false, true}) {
        MemoryRegistry registry;
        if (refused) {
            registry.put_dword(key, "Width", 1);
            registry.refuse_open(true);
        }
        log::Capture capture;
        EXPECT_EQ(load_settings(dir.path(), registry), defaults);
        EXPECT_EQ(capture.messages(log::Level::Warn, target),
                  std::vector<std::string>{"Could not read registry settings, using defaults"});
    }
}

TEST(GameSettingsTest, ReadRegistryDwordChecksTypeAndSize) {
    MemoryRegistry registry;
    // Both byte orders encode 0x12345678: little-endian has the low byte 0x78 first, big-endian
    // has it last. Four different bytes make any mix-up visible.
    registry.put(key, "le", {RegistryType::Dword, {0x78, 0x56, 0x34, 0x12}});
    registry.put(key, "be", {RegistryType::DwordBigEndian, {0x12, 0x34, 0x56, 0x78}});
    registry.put(key, "short", {RegistryType::Dword, {1, 2, 3}});
    registry.put(key, "long be", {RegistryType::DwordBigEndian, {1, 2, 3, 4, 5}});
    registry.put(key, "text", {RegistryType::String, {1, 2, 3, 4}});
    auto opened = registry.open_for_reading(key);
    ASSERT_TRUE(opened);
    // The first star unwraps the result, the second follows the pointer-like handle inside it. The
    // reference is valid only as long as opened lives.
    const platform::RegistryKey& read_key = **opened;
    EXPECT_EQ(read_registry_dword(read_key, "le"), 0x12345678u);
    EXPECT_EQ(read_registry_dword(read_key, "be"), 0x12345678u);
    for (const char* name : {"short", "long be", "text"}) {
        auto value = read_registry_dword(read_key, name);
        ASSERT_FALSE(value) << name;
        // A value that exists but has the wrong shape is InvalidData, kept distinct from the
        // NotFound expected for an absent name.
        EXPECT_EQ(value.error().kind(), IoError::Kind::InvalidData) << name;
    }
    auto missing = read_registry_dword(read_key, "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), IoError::Kind::NotFound);

    auto created = registry.create(key);
    ASSERT_TRUE(created);
    ASSERT_TRUE(write_registry_dword(**created, "written", 0x01020304));
    // Writing uses the little-endian type, so 0x01020304 is stored with its low byte 4 first.
    EXPECT_EQ(registry.value(key, "written"), (RegistryValue{RegistryType::Dword, {4, 3, 2, 1}}));
}

TEST(GameSettingsTest, SetIniValueReplacesEveryMatchOrAppends) {
    struct Case {
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    // Unlike loading, the search here ignores case and the white space around a key, and a match
    // is replaced by the whole line WIDTH=5, in any section. The key is what stands left of the
    // equals sign, so WIDTHX=1, X=WIDTH and a bare WIDTH do not match and a new line goes at the
    // end.
    const Case cases[] = {
        {{}, {"WIDTH=5"}},
        {{"[SETTING]", "  width = 800  ", "WIDTH=900", "[Other]", "Width=1"},
         {"[SETTING]", "WIDTH=5", "WIDTH=5", "[Other]", "WIDTH=5"}},
        {{"WIDTHX=1", "X=WIDTH", "WIDTH"}, {"WIDTHX=1", "X=WIDTH", "WIDTH", "WIDTH=5"}},
        {{"Width=", "[Data]"}, {"WIDTH=5", "[Data]"}},
    };
    for (const Case& c : cases) {
        // set_ini_value edits the list in place, hence the copy of the constant case.
        std::vector<std::string> lines = c.before;
        set_ini_value(lines, "WIDTH", "5");
        EXPECT_EQ(lines, c.after);
    }
}

TEST(GameSettingsTest, ApplyRewritesDataIniKeysWhereTheyStand) {
    const GameSettings windowed = settings(1920, 1080, false, true, true, true);
    struct Case {
        const char* before;
        GameSettings applied;
        const char* after;
    };
    // Existing lines keep their place and keys that are missing go to the end of the file, even
    // when that lands them in another section, as [Other] shows; loading ignores sections, so they
    // are still found. Lines come out joined by a plain newline with none after the last, whatever
    // endings the file had. MOUSEEXCLUSIVE is the inverse of mouse_freedom, and unrelated keys
    // such as SPRITE=1 stay as they are.
    const Case cases[] = {
        {"[SETTING]\r\nWIDTH=800\r\n", windowed,
         "[SETTING]\nWIDTH=1920\nHEIGHT=1080\nSCREENMODE=0\nSOUNDVOLUME=100\nBGMVOLUME=100\nISFULLSCREENMODE=0\n"
         "MOUSEEXCLUSIVE=0"},
        {"", settings(0, 0, true, false, false, false),
         "WIDTH=0\nHEIGHT=0\nSCREENMODE=1\nSOUNDVOLUME=0\nBGMVOLUME=0\nISFULLSCREENMODE=1\nMOUSEEXCLUSIVE=1"},
        {"[Data]\n0=data.grf\n[SETTING]\nwidth=800\nMOUSEEXCLUSIVE=1\nHEIGHT=600\nSPRITE=1\nHEIGHT=700\n[Other]\nX=1",
         windowed,
         "[Data]\n0=data.grf\n[SETTING]\nWIDTH=1920\nMOUSEEXCLUSIVE=0\nHEIGHT=1080\nSPRITE=1\nHEIGHT=1080\n"
         "[Other]\nX=1\nSCREENMODE=0\nSOUNDVOLUME=100\nBGMVOLUME=100\nISFULLSCREENMODE=0"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        test::write_file(dir / "DATA.INI", c.before);
        // The client's file keeps its permissions: only its content is new.
        const auto mode = std::filesystem::perms(0640);
        // Set explicitly after the write, so that the expected mode does not depend on the umask
        // of the test run.
        std::filesystem::permissions(dir / "DATA.INI", mode);
        MemoryRegistry registry;
        log::Capture capture;
        ASSERT_TRUE(apply_settings(dir.path(), c.applied, registry)) << c.before;
        EXPECT_EQ(read_text(dir / "DATA.INI"), c.after);
        EXPECT_EQ(std::filesystem::status(dir / "DATA.INI").permissions(), mode);
        // The new text goes through a work file, and none may remain once the call has succeeded.
        EXPECT_TRUE(test::work_files_of(dir / "DATA.INI").empty());
        EXPECT_EQ(
            capture.messages(log::Level::Info, target),
            (std::vector<std::string>{"Applying game settings to " + dir.path().string(),
                                      "DATA.INI updated successfully", "Registry settings applied successfully"}));
    }
}

TEST(GameSettingsTest, ApplyOnKeysGivenTwiceReadsBackWhatWasApplied) {
    // A file edited by hand and by the client's setup: every key stands twice, the later line
    // in force, in any section and case.
    const std::string before =
        "[SETTING]\r\nWIDTH=800\r\nHEIGHT=600\r\nSCREENMODE=0\r\nSOUNDVOLUME=0\r\nBGMVOLUME=0\r\n"
        "MOUSEEXCLUSIVE=1\r\n[Data]\r\n0=data.grf\r\n[SETTING]\r\nwidth=640\r\nWIDTH=1024\r\nHEIGHT=768\r\n"
        "ISFULLSCREENMODE=0\r\nSOUNDVOLUME=50\r\nBGMVOLUME=50\r\nMOUSEEXCLUSIVE=0\r\nISFULLSCREENMODE=0\r\n";
    // Differs from what the file yields in every stored field: that loads as 1024 by 768,
    // windowed, sound and music on, mouse free. A single key left unwritten would therefore show.
    const GameSettings applied = settings(2560, 1440, true, false, false, false);
    TempDir dir;
    test::write_file(dir / "DATA.INI", before);
    MemoryRegistry registry;
    // Guards the test itself: if the file already held these settings, reading them back would
    // prove nothing.
    ASSERT_NE(load_settings(dir.path(), registry), applied);
    ASSERT_TRUE(apply_settings(dir.path(), applied, registry));
    // Holds only because every duplicate is rewritten. The last line decides on loading, so
    // changing just the first WIDTH would leave 1024 in force.
    EXPECT_EQ(load_settings(dir.path(), registry), applied);
    EXPECT_EQ(read_text(dir / "DATA.INI"),
              "[SETTING]\nWIDTH=2560\nHEIGHT=1440\nSCREENMODE=1\nSOUNDVOLUME=0\nBGMVOLUME=0\nMOUSEEXCLUSIVE=1\n"
              "[Data]\n0=data.grf\n[SETTING]\nWIDTH=2560\nWIDTH=2560\nHEIGHT=1440\nISFULLSCREENMODE=1\nSOUNDVOLUME=0\n"
              "BGMVOLUME=0\nMOUSEEXCLUSIVE=1\nISFULLSCREENMODE=1");
}

TEST(GameSettingsTest, ApplyWritesALinkedDataIniWhereTheLinkPoints) {
    // Installs that share one DATA.INI link to it: the shared file takes the new settings
    // and the link stays a link.
    TempDir dir;
    std::filesystem::create_directory(dir / "shared");
    test::write_file(dir / "shared" / "DATA.INI", "[SETTING]\nWIDTH=800\n");
    std::filesystem::create_directory(dir / "game");
    // The link target is relative and resolves from the folder of the link, not from the working
    // directory of the test.
    std::filesystem::create_symlink("../shared/DATA.INI", dir / "game" / "DATA.INI");
    MemoryRegistry registry;
    ASSERT_TRUE(apply_settings(dir / "game", settings(1024, 768, false, true, true, true), registry));
    // Renaming a new file over the link's own path would turn it into a regular file and cut this
    // install off from the shared one.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "game" / "DATA.INI"));
    EXPECT_EQ(read_text(dir / "shared" / "DATA.INI"),
              "[SETTING]\nWIDTH=1024\nHEIGHT=768\nSCREENMODE=0\nSOUNDVOLUME=100\nBGMVOLUME=100\nISFULLSCREENMODE=0\n"
              "MOUSEEXCLUSIVE=0");
    // Both folders are listed because a work file could be left beside the link as well as beside
    // its target.
    EXPECT_EQ(folder_listing(dir / "game"), std::vector<std::string>{"DATA.INI"});
    EXPECT_EQ(folder_listing(dir / "shared"), std::vector<std::string>{"DATA.INI"});
}

TEST(GameSettingsTest, ApplyCreatesDataIniAndWritesTheRegistry) {
    TempDir dir;
    MemoryRegistry registry;
    log::Capture capture;
    ASSERT_TRUE(apply_settings(dir.path(), settings(1920, 1080, false, true, true, true, false), registry));
    // A created file gets the [SETTING] header, three extra keys with fixed values and a final
    // newline. An existing file gets none of these on an update.
    EXPECT_EQ(read_text(dir / "DATA.INI"),
              "[SETTING]\nWIDTH=1920\nHEIGHT=1080\nSCREENMODE=0\nISFULLSCREENMODE=0\nSOUNDVOLUME=100\nBGMVOLUME=100\n"
              "MOUSEEXCLUSIVE=0\nSPRITE=3\nTEXTURE=3\nDIGITAL=0\n");
    EXPECT_EQ(capture.messages(log::Level::Info, target),
              (std::vector<std::string>{"Applying game settings to " + dir.path().string(),
                                        "DATA.INI created successfully", "Registry settings applied successfully"}));
    // Volumes are stored as 100 or 0, just as in DATA.INI. The mouse setting has no registry
    // value, so it survives only in the file.
    EXPECT_EQ(registry.contents(), (test::RegistryKeys{{std::string(key),
                                                        {{"Width", platform::dword_registry_value(1920)},
                                                         {"Height", platform::dword_registry_value(1080)},
                                                         {"Fullscreen", platform::dword_registry_value(0)},
                                                         {"SoundVolume", platform::dword_registry_value(100)},
                                                         {"BGMVolume", platform::dword_registry_value(100)}}}}));
    // vsync is stored nowhere: the next load reports it on.
    EXPECT_EQ(load_settings(dir.path(), registry), settings(1920, 1080, false, true, true, true, true));

    // Without the file the next call takes the creating path again, now with the opposite switches
    // and with a registry key that already holds values to overwrite.
    std::filesystem::remove(dir / "DATA.INI");
    ASSERT_TRUE(apply_settings(dir.path(), settings(0, 0, true, false, false, false), registry));
    EXPECT_EQ(read_text(dir / "DATA.INI"),
              "[SETTING]\nWIDTH=0\nHEIGHT=0\nSCREENMODE=1\nISFULLSCREENMODE=1\nSOUNDVOLUME=0\nBGMVOLUME=0\n"
              "MOUSEEXCLUSIVE=1\nSPRITE=3\nTEXTURE=3\nDIGITAL=0\n");
    EXPECT_EQ(registry.value(key, "Width"), platform::dword_registry_value(0));
    EXPECT_EQ(registry.value(key, "Fullscreen"), platform::dword_registry_value(1));
    EXPECT_EQ(registry.value(key, "BGMVolume"), platform::dword_registry_value(0));
}

TEST(GameSettingsTest, RegistryRefusalsOnApplyStillSucceed) {
    TempDir dir;
    {
        MemoryRegistry registry;
        registry.refuse_create(true);
        log::Capture capture;
        // The file counts as the result of the call: with the registry key refused it still
        // succeeds, and the reason goes out as a warning.
        ASSERT_TRUE(apply_settings(dir.path(), defaults, registry));
        EXPECT_TRUE(std::filesystem::exists(dir / "DATA.INI"));
        EXPECT_EQ(capture.messages(log::Level::Warn, target),
                  std::vector<std::string>{"Failed to apply registry settings: Access is denied. (os error 5)"});
        EXPECT_TRUE(registry.contents().empty());
    }
    MemoryRegistry registry;
    // One refused value must not stop the others: Width, Fullscreen and BGMVolume arrive although
    // Height and SoundVolume are turned down.
    registry.refuse_write("Height");
    registry.refuse_write("SoundVolume");
    ASSERT_TRUE(apply_settings(dir.path(), settings(800, 600, true, true, false, true), registry));
    EXPECT_EQ(registry.contents(), (test::RegistryKeys{{std::string(key),
                                                        {{"Width", platform::dword_registry_value(800)},
                                                         {"Fullscreen", platform::dword_registry_value(1)},
                                                         {"BGMVolume", platform::dword_registry_value(0)}}}}));
}

// The failures below must leave DATA.INI, the folder and the registry exactly as they were.
struct Untouched {
    // Makes the registry fallback available with a width of 640. A load that answered a bad
    // DATA.INI by falling back would thus succeed, and the test would notice. The snapshot is
    // taken last so that it includes this value.
    explicit Untouched(const TempDir& folder) : dir(folder) {
        registry.put_dword(key, "Width", 640);
        test::write_file(dir / "opensetup.exe", "");
        before_registry = registry.contents();
    }
    // The content is compared only when the path is a regular file. That skips a DATA.INI that
    // does not exist yet, and also a FIFO, where reading could block.
    void check(const std::filesystem::path& data_ini) {
        EXPECT_EQ(registry.contents(), before_registry);
        EXPECT_TRUE(test::work_files_of(dir / "DATA.INI").empty());
        if (std::filesystem::is_regular_file(data_ini)) {
            EXPECT_EQ(test::read_file(data_ini), before_file);
        }
    }
    // A reference, so the TempDir must be declared before this object and outlive it.
    const TempDir& dir;
    MemoryRegistry registry;
    test::RegistryKeys before_registry;
    // Filled in by the test after it has written DATA.INI, as the constructor runs before that
    // file exists.
    std::vector<std::uint8_t> before_file;
};

// Load and apply in the folder both fail with the expected text; the apply's error.
std::optional<CoreError> expect_both_ways_fail(const TempDir& dir, MemoryRegistry& registry,
                                               const std::string& expected) {
    // Uses EXPECT with explicit checks because GoogleTest's ASSERT macros return without a value
    // and so cannot be used in a function that returns one.
    auto loaded = load_settings(dir.path(), registry);
    EXPECT_FALSE(loaded);
    if (!loaded) {
        EXPECT_EQ(loaded.error().to_string(), expected);
    }
    auto applied = apply_settings(dir.path(), defaults, registry);
    EXPECT_FALSE(applied);
    if (applied) return std::nullopt;
    EXPECT_EQ(applied.error().to_string(), expected);
    return applied.error();
}

TEST(GameSettingsTest, InvalidUtf8OrOversizedDataIniFailsBothWaysAndWritesNothing) {
    struct Case {
        std::string content;
        std::string expected;  // after "IO error: ", with {} for the path
    };
    // A lone 0xE9 byte followed by a plain letter is not valid UTF-8, even inside a comment line.
    // The second text is 20 bytes of settings plus 1048576 semicolons, 1048596 in all. Both hold a
    // readable WIDTH=800, which must not be used from a file that is refused.
    const std::vector<Case> cases{
        {"[SETTING]\nWIDTH=800\n; r\xe9solution\n", "stream did not contain valid UTF-8"},
        {"[SETTING]\nWIDTH=800\n" + std::string(1024 * 1024, ';'), "{} is 1048596 bytes; the limit is 1048576"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Untouched untouched(dir);
        test::write_file(dir / "DATA.INI", c.content);
        untouched.before_file = test::read_file(dir / "DATA.INI");
        // fmt::runtime is needed because the pattern is not a compile-time constant. The first
        // pattern has no placeholder, and fmt ignores the surplus argument.
        const std::string expected = "IO error: " + fmt::format(fmt::runtime(c.expected), (dir / "DATA.INI").string());

        expect_both_ways_fail(dir, untouched.registry, expected);
        untouched.check(dir / "DATA.INI");
    }
}

// The apply appends the keys a DATA.INI lacks; a file it would grow past the size DATA.INI is
// read up to would then be refused by the settings panel and counted absent by the client check.
TEST(GameSettingsTest, ApplyNeverWritesADataIniPastTheReadLimit) {
    const GameSettings applied = settings(640, 480, true, false, true, false);
    // Ends in an open comment line, so the semicolons added below lengthen that line without
    // touching any key.
    const std::string start = "[Data]\n0=data.grf\n;";
    std::uint64_t growth = 0;
    {
        TempDir dir;
        MemoryRegistry registry;
        test::write_file(dir / "DATA.INI", start);
        ASSERT_TRUE(apply_settings(dir.path(), applied, registry));
        // Measured and not written down as a number, so it follows the list of keys. Here the
        // seven appended lines with their newlines come to 98 bytes.
        growth = std::filesystem::file_size(dir / "DATA.INI") - start.size();
    }
    for (const std::uint64_t result_size : {MAX_DATA_INI_BYTES, MAX_DATA_INI_BYTES + 1}) {
        TempDir dir;
        Untouched untouched(dir);
        // Sized so that file plus growth lands exactly on result_size. For the limit of 1048576
        // that is 1048576 - 98 - 19 = 1048459 semicolons. The file before the call is within the
        // limit in both rounds, so a refusal can only concern the result.
        test::write_file(dir / "DATA.INI", start + std::string(result_size - growth - start.size(), ';'));
        untouched.before_file = test::read_file(dir / "DATA.INI");

        auto result = apply_settings(dir.path(), applied, untouched.registry);
        if (result_size == MAX_DATA_INI_BYTES) {
            ASSERT_TRUE(result) << result.error().to_string();
            EXPECT_EQ(std::filesystem::file_size(dir / "DATA.INI"), MAX_DATA_INI_BYTES);
            // Reads the file back at exactly the limit, which shows that loading and applying
            // agree that the limit itself is allowed.
            EXPECT_EQ(load_settings(dir.path(), untouched.registry), applied);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(),
                  fmt::format("IO error: {} would be 1048577 bytes with the new settings; the limit is 1048576",
                              (dir / "DATA.INI").string()));
        untouched.check(dir / "DATA.INI");
    }
}

TEST(GameSettingsTest, DataIniThatIsNoRegularFileIsAnIoError) {
    // A directory and a FIFO. Opening a FIFO for reading normally waits for a writer, so code that
    // simply opened the path would hang here instead of failing.
    for (const bool fifo : {false, true}) {
        TempDir dir;
        Untouched untouched(dir);
        const std::filesystem::path data_ini = dir / "DATA.INI";
        if (fifo)
            ASSERT_EQ(::mkfifo(data_ini.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(data_ini);
        const std::string expected = "IO error: " + data_ini.string() + " is not a regular file";

        const auto applied = expect_both_ways_fail(dir, untouched.registry, expected);
        ASSERT_TRUE(applied);
        EXPECT_EQ(applied->io()->kind(), IoError::Kind::InvalidInput);
        // The object must still be what it was: a rename over the path would have put a regular
        // file in place of the FIFO.
        EXPECT_EQ(std::filesystem::is_fifo(data_ini), fifo);
        untouched.check(data_ini);
    }
}

TEST(GameSettingsTest, FailedSavesLeaveTheOldFileAndTheRegistry) {
    TempDir dir;
    Untouched untouched(dir);

    // A game folder that does not exist: the creation fails.
    auto missing = apply_settings(dir / "missing", defaults, untouched.registry);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "IO error: Failed to create a work file for " + (dir / "missing" / "DATA.INI").string() +
                                               ": No such file or directory (os error 2)");
    untouched.check(dir / "DATA.INI");

    // A full disk while the new text is written: a file size limit stands in for it, so
    // writes past it fail with EFBIG. The first bytes of the new text fit, the rest do not.
    const std::string old_text = "[Data]\n0=data.grf\n1=rdata.grf\n[SETTING]\nwidth=800\n";
    test::write_file(dir / "DATA.INI", old_text);
    untouched.before_file = test::read_file(dir / "DATA.INI");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. Ignoring the signal lets the write return
    // EFBIG instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Lowers only the soft limit, because an unprivileged process could not raise the hard one
    // again. The old text is 50 bytes, and the new one is longer.
    limited.rlim_cur = old_text.size();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto full = apply_settings(dir.path(), defaults, untouched.registry);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler belong to the whole process, so both are restored before any assertion can
    // leave the test early. The limit goes first, so the default action is not back while the low
    // limit still applies.
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().io()->os_code(), EFBIG);
    untouched.check(dir / "DATA.INI");
    EXPECT_EQ(read_text(dir / "DATA.INI"), old_text);

    // A DATA.INI that another program holds with a write lock is not replaced behind its back.
    const int holder = ::open((dir / "DATA.INI").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // Zeroed fields matter: start 0 with length 0 covers the whole file, and an open file
    // description lock requires l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // This kind of lock belongs to the open file description, so it conflicts with another open in
    // the same process. An ordinary F_SETLK lock belongs to the process and would not stop the
    // call below.
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
    auto locked = apply_settings(dir.path(), defaults, untouched.registry);
    ::close(holder);
    // The descriptor is closed before this check, so the lock is released even if the assertion
    // ends the test.
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().io()->os_code(), EAGAIN);
    untouched.check(dir / "DATA.INI");
}

}  // namespace
}  // namespace zelk::core
