/*
 * Checks the registry that is kept as JSON files, one per key, in a folder under the user's
 * configuration folder. The fixture points XDG_CONFIG_HOME at a temporary folder; the tests create
 * or open keys through current_user_registry() and then look at the files themselves, or replace
 * them with damaged ones. A damaged document has to read as a missing key, while something that is
 * no regular file or is too large is an error of another kind.
 */
#include "platform/registry.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fifo_guard.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace zelk::platform {
namespace {

using test::TempDir;

constexpr std::string_view key_path = "Software\\Maker\\Program";

// A missing folder gives an empty list, since the iterator would throw on it. The order of the
// files is not defined, so callers first check that there is one, or go through them all.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

class RegistryStoreTest : public ::testing::Test {
protected:
    // The members are built in this order and destroyed in reverse: the folder must exist before
    // the variable and the store path are made from it, and the variable is put back before the
    // folder goes.
    TempDir dir;
    test::ScopedEnvironment config_home{"XDG_CONFIG_HOME", dir.path().string()};
    // The place where the registry is expected to keep its files, spelled out here so that a
    // change of location fails the tests.
    std::filesystem::path store = dir / "zelk-patcher" / "registry";
};

TEST(RegistryValueTest, DwordIsFourLittleEndianBytes) {
    EXPECT_EQ(dword_registry_value(0xA1B2C3D4), (RegistryValue{RegistryType::Dword, {0xD4, 0xC3, 0xB2, 0xA1}}));
}

TEST_F(RegistryStoreTest, ValuesSurviveAReopenAndReadOnlyKeysRefuseWrites) {
    {
        // The inner scope destroys the writing key first, so the values read below cannot come
        // from that object.
        auto key = current_user_registry()->create(key_path);
        ASSERT_TRUE(key) << key.error().to_string();
        ASSERT_TRUE((*key)->set_dword("Width", 1024));
        ASSERT_TRUE((*key)->set_dword("Height", 0xA1B2C3D4));
        // A second write under the same name replaces the first: 800 is expected below, not 1024.
        ASSERT_TRUE((*key)->set_dword("Width", 800));
    }
    // A second key of the same path sees what the first wrote, and a create keeps it.
    ASSERT_TRUE(current_user_registry()->create(key_path));
    auto key = current_user_registry()->open_for_reading(key_path);
    ASSERT_TRUE(key) << key.error().to_string();
    EXPECT_EQ((*key)->query_value("Width"), dword_registry_value(800));
    EXPECT_EQ((*key)->query_value("Height"), dword_registry_value(0xA1B2C3D4));

    auto missing_value = (*key)->query_value("Depth");
    ASSERT_FALSE(missing_value);
    EXPECT_EQ(missing_value.error().kind(), IoError::Kind::NotFound);
    auto refused = (*key)->set_dword("Width", 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), IoError::Kind::PermissionDenied);
    // The refusal has to leave the stored value alone, not merely report an error after writing.
    EXPECT_EQ((*key)->query_value("Width"), dword_registry_value(800));

    auto missing_key = current_user_registry()->open_for_reading("Software\\Nobody");
    ASSERT_FALSE(missing_key);
    EXPECT_EQ(missing_key.error().kind(), IoError::Kind::NotFound);

    // One document per key in the store folder, and no temporary file left beside it.
    const auto files = files_under(dir.path());
    // The whole temporary folder is searched, not just the store. One file therefore also means
    // that the failed opening of the missing key created nothing.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path(), store);
    EXPECT_EQ(files[0].extension(), ".json");
}

TEST_F(RegistryStoreTest, KeyPathsNeverNameFilesOutsideTheStore) {
    // Climbing with either separator, an absolute path, an empty one, a single dot and letters
    // beyond ASCII: used directly as file names, several of these would leave the store or name a
    // folder.
    for (std::string_view path : {"..\\..\\escape", "../../escape", "/etc/escape", "", ".", "Software\\ünïcode"}) {
        auto key = current_user_registry()->create(path);
        ASSERT_TRUE(key) << path << ": " << key.error().to_string();
        ASSERT_TRUE((*key)->set_dword("Value", 7)) << path;
        auto again = current_user_registry()->open_for_reading(path);
        ASSERT_TRUE(again) << path;
        EXPECT_EQ((*again)->query_value("Value"), dword_registry_value(7)) << path;
    }
    const auto files = files_under(dir.path());
    // Six paths give six files, so no two keys share one, not even the first two, which differ
    // just in their separators.
    EXPECT_EQ(files.size(), 6u);
    for (const auto& file : files) EXPECT_EQ(file.parent_path(), store) << file;
}

TEST_F(RegistryStoreTest, TornOrForeignFilesReadAsAMissingKey) {
    {
        auto key = current_user_registry()->create(key_path);
        ASSERT_TRUE(key);
        ASSERT_TRUE((*key)->set_dword("Width", 1024));
    }
    const auto files = files_under(store);
    ASSERT_EQ(files.size(), 1u);
    const std::filesystem::path file = files[0];
    const auto whole = test::read_file(file);
    const std::string document(whole.begin(), whole.end());

    std::vector<std::string> broken;
    // Every cut of the document short of its closing brace, as a torn write leaves it.
    const std::size_t closing_brace = document.rfind('}');
    // Length 0 is included, so an empty file is one of the cases.
    for (std::size_t length = 0; length < closing_brace; ++length) broken.push_back(document.substr(0, length));
    // The whole document with a NUL byte after it, or with a member nested past the limit
    // of every JSON reader (the outer object counting as one level).
    const auto nested = [&](std::size_t depth) {
        // The member goes in front and the rest of the real document follows without its opening
        // brace. For depth 64 there are 63 brackets inside the object, which makes 64 levels.
        return R"({"deep": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + ", " + document.substr(1);
    };
    // 64 levels are still accepted and the real value beside them is read; with 65, among the
    // cases below, the same document is refused.
    test::write_file(file, nested(64));
    auto deepest = current_user_registry()->open_for_reading(key_path);
    ASSERT_TRUE(deepest) << deepest.error().to_string();
    EXPECT_EQ((*deepest)->query_value("Width"), dword_registry_value(1024));
    // Most of these are valid JSON of the wrong shape. The numbers lie just outside their range:
    // 4294967296 is one more than 32 bits hold and 256 one more than a byte holds, and both would
    // turn into 0 if cut to size. The last text is given its length of 5 because it contains a
    // NUL.
    broken.insert(broken.end(), {
                                    document + std::string(1, '\0'),
                                    document + std::string(1, '\0') + "{}",
                                    nested(65),
                                    "[]",
                                    "{}",
                                    R"({"values": []})",
                                    R"({"values": {"Width": 4}})",
                                    R"({"values": {"Width": {"type": 4}}})",
                                    R"({"values": {"Width": {"type": -4, "data": [0, 4, 0, 0]}}})",
                                    R"({"values": {"Width": {"type": 4294967296, "data": [0, 4, 0, 0]}}})",
                                    R"({"values": {"Width": {"type": 4, "data": [0, 256, 0, 0]}}})",
                                    R"({"values": {"Width": {"type": 4, "data": "0400"}}})",
                                    std::string("\xff\xfe{\x00\x01", 5),
                                });
    for (const std::string& text : broken) {
        // This replaces the good document that the previous round left when it created the key
        // again.
        test::write_file(file, text);
        auto key = current_user_registry()->open_for_reading(key_path);
        ASSERT_FALSE(key) << text;
        // Damage gives the same kind of error as a key that was never made, so a caller needs no
        // separate case for it.
        EXPECT_EQ(key.error().kind(), IoError::Kind::NotFound) << text;
        // Creating the key again starts it empty and makes it usable.
        auto created = current_user_registry()->create(key_path);
        ASSERT_TRUE(created) << text;
        EXPECT_FALSE((*created)->query_value("Width")) << text;
        ASSERT_TRUE((*created)->set_dword("Width", 5)) << text;
        EXPECT_EQ((*created)->query_value("Width"), dword_registry_value(5)) << text;
    }
}

TEST_F(RegistryStoreTest, AKeyFileThatIsNoFileOrTooLargeIsAnErrorWithoutWaiting) {
    // Creating a key writes its file even when no value is set, which is how the test learns the
    // file's name.
    ASSERT_TRUE(current_user_registry()->create(key_path));
    const auto files = files_under(store);
    ASSERT_EQ(files.size(), 1u);
    const std::filesystem::path file = files[0];
    struct Case {
        std::function<void()> make;
        IoError::Kind kind;
    };
    // /dev/zero never ends, so reading it without a check would not finish. The second file is
    // 1048577 bytes, one more than a mebibyte, and is refused for its size and not for being
    // blank.
    const std::vector<Case> cases{
        {[&] { std::filesystem::create_symlink("/dev/zero", file); }, IoError::Kind::InvalidInput},
        {[&] { test::write_file(file, std::string(1024 * 1024 + 1, ' ')); }, IoError::Kind::InvalidData},
    };
    for (const auto& c : cases) {
        // The old entry has to go first: a link cannot be made over an existing file, and writing
        // the large file through the link would send it to /dev/zero. Removing a link leaves its
        // target alone.
        std::filesystem::remove(file);
        c.make();
        auto key = current_user_registry()->open_for_reading(key_path);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().kind(), c.kind) << key.error().to_string();
    }
    std::filesystem::remove(file);
    // Opening a fifo for reading normally blocks until a writer comes, so the store has to
    // recognise it without such an open.
    test::FifoGuard fifo(file);
    ASSERT_TRUE(fifo.made());
    auto key = current_user_registry()->open_for_reading(key_path);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().to_string(), file.string() + " is not a regular file");
    EXPECT_FALSE(fifo.released()) << "the store waited on the fifo";
}

TEST(RegistryStoreFolderTest, FollowsXdgConfigHomeElseHome) {
    TempDir dir;
    struct Case {
        std::optional<std::string> config_home;
        std::optional<std::string> home;
        std::optional<std::filesystem::path> store;
    };
    // An empty or relative XDG_CONFIG_HOME is treated as if it were not set, and HOME is used.
    // With neither variable there is no place for a store, and creating a key fails.
    const Case cases[] = {
        {(dir / "xdg").string(), (dir / "home").string(), dir / "xdg" / "zelk-patcher" / "registry"},
        {"", (dir / "home").string(), dir / "home" / ".config" / "zelk-patcher" / "registry"},
        {"relative/xdg", (dir / "home").string(), dir / "home" / ".config" / "zelk-patcher" / "registry"},
        {std::nullopt, (dir / "home").string(), dir / "home" / ".config" / "zelk-patcher" / "registry"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Both folders are emptied so that the one file counted below is from this round.
        std::filesystem::remove_all(dir / "xdg");
        std::filesystem::remove_all(dir / "home");
        test::ScopedEnvironment config_home("XDG_CONFIG_HOME", c.config_home.value_or(""));
        test::ScopedEnvironment home("HOME", c.home.value_or(""));
        // The guards can set a variable but are given "" where it should be absent, so it is
        // removed after they are built. Done earlier, the guards would set it again.
        if (!c.config_home) ::unsetenv("XDG_CONFIG_HOME");
        if (!c.home) ::unsetenv("HOME");

        auto key = current_user_registry()->create(key_path);
        if (!c.store) {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error().kind(), IoError::Kind::NotFound);
            continue;
        }
        ASSERT_TRUE(key) << key.error().to_string();
        // The search covers both possible roots, so a file written to the wrong one is found and
        // fails the comparison of folders.
        const auto files = files_under(dir.path());
        ASSERT_EQ(files.size(), 1u) << *c.store;
        EXPECT_EQ(files[0].parent_path(), *c.store);
    }
}

}  // namespace
}  // namespace zelk::platform
