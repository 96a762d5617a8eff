#include "core/json/record_json.h"
#include "ui/commands/game_settings.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/config/config.h"
#include "core/services/game_settings.h"
#include "support/command_harness.h"
#include "support/memory_registry.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "ui/command_table.h"

namespace zelk::ui {
namespace {

using test::TempDir;

constexpr const char* valid_settings =
    R"({"resolution_width":1280,"resolution_height":720,"fullscreen":true,"sound_enabled":false,)"
    R"("bgm_enabled":true,"mouse_freedom":false,"vsync":false})";

std::string read_text(const std::filesystem::path& path) {
    const auto bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

core::Config config_with(std::optional<std::string> game_directory) {
    core::Config config = core::default_config();
    config.app.game_directory = std::move(game_directory);
    return config;
}

CommandAnswer failure(std::string text) { return tl::unexpected(std::move(text)); }

class GameSettingsCommandsTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<test::MemoryRegistry> registry = std::make_shared<test::MemoryRegistry>();
};

TEST_F(GameSettingsCommandsTest, SettingsArgumentIsCheckedBeforeTheBody) {
    const std::string prefix = "invalid args `settings` for command `apply_game_settings`: ";
    struct Case {
        std::string args;
        std::string error;
    };
    const auto with = [](const std::string& field, const std::string& value) {
        nlohmann::json settings = nlohmann::json::parse(valid_settings);
        if (value.empty())
            settings.erase(field);
        else
            settings[field] = nlohmann::json::parse(value);
        return nlohmann::json{{"settings", settings}}.dump();
    };
    std::vector<Case> cases = {
        {"{}", prefix + "command apply_game_settings missing required key settings"},
        {R"({"settings": [1]})", prefix + "invalid type: array, expected an object"},
        {with("resolution_width", "\"1920\""),
         prefix + "invalid type: string for field `resolution_width`, expected u32"},
        {with("resolution_width", "1920.0"),
         prefix + "invalid type: number for field `resolution_width`, expected u32"},
        {with("resolution_height", "-1"),
         prefix + "invalid value: integer `-1` for field `resolution_height`, expected u32"},
        {with("resolution_height", "4294967296"),
         prefix + "invalid value: integer `4294967296` for field `resolution_height`, expected u32"},
        {with("resolution_width", "null"), prefix + "invalid type: null for field `resolution_width`, expected u32"},
        {with("fullscreen", "1"), prefix + "invalid type: number for field `fullscreen`, expected a boolean"},
        {with("vsync", "\"true\""), prefix + "invalid type: string for field `vsync`, expected a boolean"},
    };
    for (const char* field : {"resolution_width", "resolution_height", "fullscreen", "sound_enabled", "bgm_enabled",
                              "mouse_freedom", "vsync"})
        cases.push_back({with(field, ""), prefix + "missing field `" + field + "`"});

    const CommandTable table = build_command_table();
    const Command* apply = table.find("apply_game_settings");
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->runs, RunsOn::Task);
    test::CommandHarness harness(config_with(dir.path().string()));
    harness.state.registry = registry;
    for (const Case& c : cases) EXPECT_EQ(harness.run("apply_game_settings", c.args), failure(c.error)) << c.args;

    // The extremes are accepted, and keys the record does not know are ignored.
    for (const char* extreme : {"0", "4294967295"}) {
        nlohmann::json args = nlohmann::json::parse(with("resolution_width", extreme));
        args["settings"]["extra"] = "ignored";
        EXPECT_EQ(harness.run("apply_game_settings", args.dump()), CommandAnswer("null")) << extreme;
        EXPECT_EQ(registry->value(core::game_registry_key, "Width"),
                  platform::dword_registry_value(static_cast<std::uint32_t>(std::stoul(extreme))));
    }
}

TEST_F(GameSettingsCommandsTest, ApplyThenLoadThroughTheTable) {
    test::CommandHarness harness(config_with(dir.path().string()));
    harness.state.registry = registry;
    EXPECT_EQ(harness.run("load_game_settings", "{}"), CommandAnswer(core::record_json(core::GameSettings{}).dump()));

    const std::string apply_args = std::string(R"({"settings":)") + valid_settings + "}";
    EXPECT_EQ(harness.run("apply_game_settings", apply_args), CommandAnswer("null"));
    EXPECT_EQ(read_text(dir / "DATA.INI"),
              "[SETTING]\nWIDTH=1280\nHEIGHT=720\nSCREENMODE=1\nISFULLSCREENMODE=1\nSOUNDVOLUME=0\nBGMVOLUME=100\n"
              "MOUSEEXCLUSIVE=1\nSPRITE=3\nTEXTURE=3\nDIGITAL=0\n");
    EXPECT_EQ(registry->value(core::game_registry_key, "Height"), platform::dword_registry_value(720));
    // Everything but vsync comes back, in the record's key order.
    EXPECT_EQ(harness.run("load_game_settings", "{}"),
              CommandAnswer(R"({"resolution_width":1280,"resolution_height":720,"fullscreen":true,)"
                            R"("sound_enabled":false,"bgm_enabled":true,"mouse_freedom":false,"vsync":true})"));

    // A registry that refuses the key is only a warning: the command still answers null.
    registry->refuse_create(true);
    EXPECT_EQ(harness.run("apply_game_settings", apply_args), CommandAnswer("null"));

    test::write_file(dir / "DATA.INI", "WIDTH=\xff\n");
    EXPECT_EQ(harness.run("load_game_settings", "{}"), failure("IO error: stream did not contain valid UTF-8"));
    EXPECT_EQ(harness.run("apply_game_settings", apply_args),
              failure("IO error: stream did not contain valid UTF-8"));
}

TEST_F(GameSettingsCommandsTest, WithoutGameDirectoryNothingIsReadOrWritten) {
    test::CommandHarness harness(config_with(std::nullopt));
    harness.state.registry = registry;
    // DATA.INI would be looked for in the current folder if the absent setting were taken
    // for an empty one.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    test::write_file(dir / "opensetup.exe", "");
    const auto load = harness.run("load_game_settings", "{}");
    const auto apply = harness.run("apply_game_settings", std::string(R"({"settings":)") + valid_settings + "}");
    std::filesystem::current_path(previous);

    EXPECT_EQ(load, failure("Game directory not set"));
    EXPECT_EQ(apply, failure("Game directory not set"));
    EXPECT_FALSE(std::filesystem::exists(dir / "DATA.INI"));
    EXPECT_TRUE(registry->contents().empty());
}

TEST(GameSettingsCommandTableTest, TheWindowsTableUsesTheUsersRegistryStore) {
    TempDir dir;
    test::ScopedEnvironment config_home("XDG_CONFIG_HOME", (dir / "config").string());
    std::filesystem::create_directory(dir / "game");
    test::CommandHarness harness(config_with((dir / "game").string()));
    const CommandTable table = build_command_table();
    for (const char* name : {"load_game_settings", "apply_game_settings"}) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->runs, RunsOn::Task) << name;
    }

    EXPECT_EQ(harness.run("apply_game_settings", std::string(R"({"settings":)") + valid_settings + "}"),
              CommandAnswer("null"));
    // Without DATA.INI but beside opensetup.exe the load reads back what the apply stored.
    std::filesystem::remove(dir / "game" / "DATA.INI");
    test::write_file(dir / "game" / "opensetup.exe", "");
    EXPECT_EQ(harness.run("load_game_settings", "{}"),
              CommandAnswer(R"({"resolution_width":1280,"resolution_height":720,"fullscreen":true,)"
                            R"("sound_enabled":false,"bgm_enabled":true,"mouse_freedom":true,"vsync":true})"));
    EXPECT_TRUE(std::filesystem::exists(dir / "config" / "zelk-patcher" / "registry"));
}

}  // namespace
}  // namespace zelk::ui
