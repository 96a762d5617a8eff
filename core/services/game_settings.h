#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/io_error.h"
#include "core/core_error.h"
#include "core/json/record_fields.h"
#include "platform/registry.h"

namespace zelk::core {

// The game client's display and sound options, as the settings panel shows them. The
// defaults are what a load gives when it finds nothing to read.
struct GameSettings {
    std::uint32_t resolution_width = 1920;
    std::uint32_t resolution_height = 1080;
    bool fullscreen = false;
    bool sound_enabled = true;
    bool bgm_enabled = true;
    // True when the client's exclusive-mouse option is off.
    bool mouse_freedom = true;
    // Stored nowhere: every load reports true.
    bool vsync = true;
    bool operator==(const GameSettings&) const = default;
};

// The record's JSON form, as the settings panel loads it and hands it back to apply.
template <>
struct RecordFields<GameSettings> {
    ZELK_RECORD_NAME(GameSettings);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("resolution_width", r.resolution_width);
        v.required("resolution_height", r.resolution_height);
        v.required("fullscreen", r.fullscreen);
        v.required("sound_enabled", r.sound_enabled);
        v.required("bgm_enabled", r.bgm_enabled);
        v.required("mouse_freedom", r.mouse_freedom);
        v.required("vsync", r.vsync);
    }
};

// The record from the page's JSON object: every key required, other keys ignored. Fails
// with the first fault in field order, in the words the page shows after the argument's
// name: "missing field `vsync`", "invalid type: string for field `fullscreen`, expected a
// boolean", "invalid value: integer `-1` for field `resolution_width`, expected u32".
tl::expected<GameSettings, std::string> read_game_settings_json(const nlohmann::json& object);

// The client's registry key under HKEY_CURRENT_USER; the name is the client's own.
inline constexpr std::string_view game_registry_key = "Software\\Gravity Soft\\Ragnarok";

// Reads the options from DATA.INI in the game folder; without DATA.INI, from the registry
// when the folder holds opensetup.exe (the client's setup program keeps them there);
// otherwise the defaults. Fails with an Io error when DATA.INI exists but cannot be read,
// is not a regular file or is not valid UTF-8; a registry that cannot be read gives the
// defaults.
CoreResult<GameSettings> load_settings(const std::filesystem::path& game_directory, platform::Registry& registry);

// Writes the options into DATA.INI (created when missing, else its keys updated where
// they stand) and then into the registry. DATA.INI is replaced through a synced
// temporary file, so a failure leaves the old file whole. Fails with an Io error when
// DATA.INI cannot be read or written, or would grow past MAX_DATA_INI_BYTES (the most it is
// read up to), and the registry is then left alone; a registry that refuses the key is
// logged and still counts as success.
CoreResult<void> apply_settings(const std::filesystem::path& game_directory, const GameSettings& settings,
                                platform::Registry& registry);

// Sets key=value on every line whose key matches, ignoring ASCII case; appends the line
// when none does.
void set_ini_value(std::vector<std::string>& lines, std::string_view key, std::string_view value);

// A REG_DWORD of 4 bytes (little-endian) or a REG_DWORD_BIG_ENDIAN of 4 bytes; any other
// type or size is an InvalidData error, a failed query its own error.
tl::expected<std::uint32_t, IoError> read_registry_dword(const platform::RegistryKey& key, std::string_view name);
tl::expected<void, IoError> write_registry_dword(platform::RegistryKey& key, std::string_view name,
                                                 std::uint32_t value);

}  // namespace zelk::core
