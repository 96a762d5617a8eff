// The Win32 registry under HKEY_CURRENT_USER, in a key of this run's own that is deleted
// afterwards.
#include <windows.h>

#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/services/game_settings.h"
#include "platform/registry.h"

namespace zelk::platform {
namespace {

class Win32Registry : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = fmt::format("Software\\ZelkPatcherTests\\run-{:x}", std::random_device{}());
        registry_ = current_user_registry();
    }
    // Only this case's own key: the cases run in parallel processes under one parent key.
    void TearDown() override {
        const std::wstring wide_path(path_.begin(), path_.end());
        ::RegDeleteTreeW(HKEY_CURRENT_USER, wide_path.c_str());
    }

    // A value written by another program, of any type.
    void write_raw(const char* name, DWORD type, std::vector<BYTE> data) {
        HKEY key = nullptr;
        const std::wstring wide_path(path_.begin(), path_.end());
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, wide_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr),
                  ERROR_SUCCESS);
        const std::string narrow(name);
        const std::wstring wide_name(narrow.begin(), narrow.end());
        ASSERT_EQ(::RegSetValueExW(key, wide_name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }

    std::string path_;
    std::shared_ptr<Registry> registry_;
};

TEST_F(Win32Registry, SetDwordIsStoredAsFourLittleEndianBytesAndReadBack) {
    auto key = registry_->create(path_);
    ASSERT_TRUE(key) << key.error().to_string();
    ASSERT_TRUE((*key)->set_dword("ISFULLSCREENMODE", 0x01020304u));

    // Seen through the system's own call, not only through ours.
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const std::wstring wide_path(path_.begin(), path_.end());
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, wide_path.c_str(), L"ISFULLSCREENMODE", RRF_RT_ANY, &type, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, 0x01020304u);

    auto reading = registry_->open_for_reading(path_);
    ASSERT_TRUE(reading);
    auto read = (*reading)->query_value("ISFULLSCREENMODE");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, dword_registry_value(0x01020304u));
    EXPECT_EQ(core::read_registry_dword(**reading, "ISFULLSCREENMODE").value(), 0x01020304u);
}

TEST_F(Win32Registry, BigEndianDwordsAreReadAndOtherTypesRefused) {
    write_raw("BIG", REG_DWORD_BIG_ENDIAN, {0x00, 0x00, 0x03, 0x20});
    write_raw("TEXT", REG_SZ, {'8', 0, 0, 0});
    write_raw("SHORT", REG_BINARY, {1, 2, 3});
    auto key = registry_->open_for_reading(path_);
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)->query_value("BIG")->type, RegistryType::DwordBigEndian);
    EXPECT_EQ(core::read_registry_dword(**key, "BIG").value(), 800u);
    EXPECT_EQ(core::read_registry_dword(**key, "TEXT").error().kind(), IoError::Kind::InvalidData);
    EXPECT_EQ(core::read_registry_dword(**key, "SHORT").error().kind(), IoError::Kind::InvalidData);
}

TEST_F(Win32Registry, ValuesLargerThanTheFirstBufferAreReadWhole) {
    std::vector<BYTE> large(5000);
    for (std::size_t index = 0; index < large.size(); ++index) large[index] = static_cast<BYTE>(index * 7);
    write_raw("LARGE", REG_BINARY, large);
    auto key = registry_->open_for_reading(path_);
    ASSERT_TRUE(key);
    auto value = (*key)->query_value("LARGE");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, RegistryType::Binary);
    EXPECT_EQ(value->data, std::vector<std::uint8_t>(large.begin(), large.end()));
}

TEST_F(Win32Registry, MissingKeysAndValuesAreNotFoundAndAReadingKeyRefusesWrites) {
    auto missing_key = registry_->open_for_reading(path_ + "\\absent");
    ASSERT_FALSE(missing_key);
    EXPECT_EQ(missing_key.error().kind(), IoError::Kind::NotFound);
    EXPECT_EQ(missing_key.error().os_code(), ERROR_FILE_NOT_FOUND);

    ASSERT_TRUE(registry_->create(path_));
    auto key = registry_->open_for_reading(path_);
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)->query_value("ABSENT").error().kind(), IoError::Kind::NotFound);
    auto refused = (*key)->set_dword("SOUNDON", 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), IoError::Kind::PermissionDenied);
}

}  // namespace
}  // namespace zelk::platform
