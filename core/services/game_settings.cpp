#include "core/services/game_settings.h"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "base/text/ascii.h"
#include "base/text/decimal.h"
#include "base/text/utf8.h"
#include "base/text/whitespace.h"
#include "core/json/record_json.h"
#include "platform/positioned_file.h"
#include "core/services/data_ini.h"
#include "platform/regular_file.h"
#include "platform/whole_file.h"
#include "platform/write_probe.h"

namespace zelk::core {
namespace {

constexpr std::string_view log_target = log::targets::game_settings;

// What a load gives for a value it cannot read.
constexpr GameSettings default_settings{};

// Any failure to read the metadata counts as absent, as for the client itself.
bool metadata_readable(const std::filesystem::path& path) { return platform::path_exists(path).value_or(false); }

// DATA.INI as UTF-8 text. Only a regular file is read: opening a fifo would wait for a
// writer forever, and a folder or device has no settings to give. The reader refuses them
// itself; the look beforehand gives a folder the same text as the others.
CoreResult<std::string> read_data_ini(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error) return tl::unexpected(IoError::from_errno(error.value()));
    if (!std::filesystem::is_regular_file(status))
        return tl::unexpected(
            IoError::custom(IoError::Kind::InvalidInput, fmt::format("{} is not a regular file", path.string())));
    std::string text = ZELK_TRY(platform::read_bounded_file(path, MAX_DATA_INI_BYTES));
    if (!text::is_valid_utf8(text))
        return tl::unexpected(IoError::custom(IoError::Kind::InvalidData, "stream did not contain valid UTF-8"));
    return text;
}

// The file a DATA.INI link points to, or DATA.INI itself. The new text replaces that file,
// as a write in place would: renaming over the link would cut it from the file it shares.
CoreResult<std::filesystem::path> link_target(const std::filesystem::path& path) {
    std::error_code error;
    // When the query itself fails the answer is false, and the path is used as given.
    if (!std::filesystem::is_symlink(path, error)) return path;
    // canonical resolves a whole chain of links, so the rename lands on the final file and every
    // link on the way survives.
    std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error) return tl::unexpected(IoError::from_errno(error.value()));
    return target;
}

// Lines split at "\n" with one "\r" before it removed; a line end at the very end yields
// no extra empty line.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a "\r" that belongs to a line end is dropped: "a\r\nb\r" gives "a" and "b\r".
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Puts "\n" between lines and none after the last, so "A=1\r\nB=2\r\n" comes back from split_lines
// and join_lines as "A=1\nB=2".
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

// One or more ASCII digits after at most one '+', in 0..4294967295.
std::optional<std::uint32_t> parse_number(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    const auto number = text::parse_decimal_u64(value);
    // The 64-bit result is compared before it is narrowed, so 4294967296 is refused and does not
    // turn into 0.
    if (!number || *number > 0xFFFF'FFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

// Text that is no number counts as 0, so "100" is on while "0" and "loud" are off.
bool volume_on(std::string_view value) { return parse_number(value).value_or(0) > 0; }

GameSettings settings_from_ini(const std::vector<std::string>& lines) {
    GameSettings settings;
    for (const std::string& line : lines) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view key = text::trim_white_space(std::string_view(line).substr(0, equals));
        const std::string_view value = text::trim_white_space(std::string_view(line).substr(equals + 1));
        if (key == "WIDTH") {
            settings.resolution_width = parse_number(value).value_or(default_settings.resolution_width);
        } else if (key == "HEIGHT") {
            settings.resolution_height = parse_number(value).value_or(default_settings.resolution_height);
        } else if (key == "SCREENMODE" || key == "ISFULLSCREENMODE") {
            settings.fullscreen = value == "1";
        } else if (key == "SOUNDVOLUME") {
            settings.sound_enabled = volume_on(value);
        } else if (key == "BGMVOLUME") {
            settings.bgm_enabled = volume_on(value);
        } else if (key == "MOUSEEXCLUSIVE") {
            settings.mouse_freedom = value == "0";
        }
    }
    return settings;
}

GameSettings settings_from_registry(platform::Registry& registry) {
    GameSettings settings;
    auto key = registry.open_for_reading(game_registry_key);
    if (!key) {
        log::warn(log_target, "Could not read registry settings, using defaults");
        return settings;
    }
    const auto read = [&](std::string_view name) { return read_registry_dword(**key, name); };
    settings.resolution_width = read("Width").value_or(default_settings.resolution_width);
    settings.resolution_height = read("Height").value_or(default_settings.resolution_height);
    settings.fullscreen = read("Fullscreen").value_or(0) == 1;
    settings.sound_enabled = read("SoundVolume").value_or(1) != 0;
    settings.bgm_enabled = read("BGMVolume").value_or(1) != 0;
    log::info(log_target, "Loaded settings from Windows Registry (opensetup.exe fallback)");
    return settings;
}

const char* digit(bool on) { return on ? "1" : "0"; }
// The settings know only on and off, so on is written as 100, which volume_on reads back as on.
const char* volume(bool on) { return on ? "100" : "0"; }
const char* mouse_exclusive(const GameSettings& settings) { return settings.mouse_freedom ? "0" : "1"; }

// Text for a folder that has no DATA.INI yet. It holds only the [SETTING] section, and the full
// screen choice is written under both of its keys.
std::string new_data_ini(const GameSettings& settings) {
    return fmt::format(
        "[SETTING]\nWIDTH={}\nHEIGHT={}\nSCREENMODE={}\nISFULLSCREENMODE={}\nSOUNDVOLUME={}\nBGMVOLUME={}\n"
        "MOUSEEXCLUSIVE={}\nSPRITE=3\nTEXTURE=3\nDIGITAL=0\n",
        settings.resolution_width, settings.resolution_height, digit(settings.fullscreen), digit(settings.fullscreen),
        volume(settings.sound_enabled), volume(settings.bgm_enabled), mouse_exclusive(settings));
}

// Changes only the seven keys below and adds those that are absent. SCREENMODE and
// ISFULLSCREENMODE must get the same value, because settings_from_ini lets the later of them
// decide.
std::string updated_data_ini(std::string_view text, const GameSettings& settings) {
    std::vector<std::string> lines = split_lines(text);
    set_ini_value(lines, "WIDTH", std::to_string(settings.resolution_width));
    set_ini_value(lines, "HEIGHT", std::to_string(settings.resolution_height));
    set_ini_value(lines, "SCREENMODE", digit(settings.fullscreen));
    set_ini_value(lines, "SOUNDVOLUME", volume(settings.sound_enabled));
    set_ini_value(lines, "BGMVOLUME", volume(settings.bgm_enabled));
    set_ini_value(lines, "ISFULLSCREENMODE", digit(settings.fullscreen));
    set_ini_value(lines, "MOUSEEXCLUSIVE", mouse_exclusive(settings));
    return join_lines(lines);
}

// Returns no error: by now DATA.INI has been written, so a registry key that cannot be created is
// only logged and apply_settings still succeeds.
void settings_to_registry(const GameSettings& settings, platform::Registry& registry) {
    auto key = registry.create(game_registry_key);
    if (!key) {
        log::warn(log_target, "Failed to apply registry settings: {}", key.error().to_string());
        return;
    }
    // A value that cannot be written is no reason to skip the others.
    (void)write_registry_dword(**key, "Width", settings.resolution_width);
    (void)write_registry_dword(**key, "Height", settings.resolution_height);
    (void)write_registry_dword(**key, "Fullscreen", settings.fullscreen ? 1 : 0);
    (void)write_registry_dword(**key, "SoundVolume", settings.sound_enabled ? 100 : 0);
    (void)write_registry_dword(**key, "BGMVolume", settings.bgm_enabled ? 100 : 0);
    log::info(log_target, "Registry settings applied successfully");
}

}  // namespace

tl::expected<GameSettings, std::string> read_game_settings_json(const nlohmann::json& object) {
    auto settings = read_record_json<GameSettings>(object);
    if (settings) return std::move(*settings);
    const RecordFault& fault = settings.error();
    if (fault.kind == RecordFault::Kind::Missing) return tl::unexpected(missing_field_text(fault.key));
    const bool integer_field = fault.expected.type == JsonExpectation::Type::Integer;
    const std::string expected = integer_field
                                     ? fmt::format("{}{}", fault.expected.is_signed ? 'i' : 'u', fault.expected.bits)
                                     : expected_text(fault.expected);
    // An integer that an integer field cannot hold is named by its value, anything else by its type.
    if (integer_field && fault.found.is_number_integer())
        return tl::unexpected(fmt::format("invalid value: integer `{}` for field `{}`, expected {}",
                                          fault.found.dump(), fault.key, expected));
    return tl::unexpected(
        fmt::format("invalid type: {} for field `{}`, expected {}", fault.found.type_name(), fault.key, expected));
}

CoreResult<GameSettings> load_settings(const std::filesystem::path& game_directory, platform::Registry& registry) {
    const std::filesystem::path data_ini = game_directory / "DATA.INI";
    if (metadata_readable(data_ini)) {
        // A DATA.INI that exists but cannot be read or is not valid UTF-8 ends the load with an
        // error; the registry is not tried in its place.
        const std::string text = ZELK_TRY(read_data_ini(data_ini));
        return settings_from_ini(split_lines(text));
    }
    // With neither file in the folder the defaults are returned and the registry is not opened.
    if (!metadata_readable(game_directory / "opensetup.exe")) return GameSettings{};
    log::info(log_target, "DATA.INI not found, attempting to read from opensetup.exe");
    return settings_from_registry(registry);
}

CoreResult<void> apply_settings(const std::filesystem::path& game_directory, const GameSettings& settings,
                                platform::Registry& registry) {
    log::info(log_target, "Applying game settings to {}", game_directory.string());
    const std::filesystem::path data_ini = game_directory / "DATA.INI";
    // Both ways go through a synced temporary file renamed over DATA.INI: rewriting it in
    // place would lose the client's [Data] mounts to an interrupted write.
    if (metadata_readable(data_ini)) {
        const std::string text = ZELK_TRY(read_data_ini(data_ini));
        const std::string updated = updated_data_ini(text, settings);
        // The keys a file lacks are appended: past the size it is read up to, the panel and the
        // client check would refuse the very file this wrote.
        if (updated.size() > MAX_DATA_INI_BYTES)
            return tl::unexpected(IoError::custom(
                IoError::Kind::InvalidData, fmt::format("{} would be {} bytes with the new settings; the limit is {}",
                                                        data_ini.string(), updated.size(), MAX_DATA_INI_BYTES)));
        const std::filesystem::path file = ZELK_TRY(link_target(data_ini));
        // The rename would replace even a file that refuses writing (read-only, or held
        // by the running client); such a file stays as the player or the client left it.
        if (auto writable = platform::probe_write_access(file); !writable)
            return tl::unexpected(std::move(writable.error().error));
        ZELK_TRY_VOID(platform::replace_whole_file(file, updated));
        log::info(log_target, "DATA.INI updated successfully");
    } else {
        ZELK_TRY_VOID(platform::replace_whole_file(data_ini, new_data_ini(settings)));
        log::info(log_target, "DATA.INI created successfully");
    }
    settings_to_registry(settings, registry);
    return {};
}

void set_ini_value(std::vector<std::string>& lines, std::string_view key, std::string_view value) {
    const std::string replacement = fmt::format("{}={}", key, value);
    // Every line of the key gets the value: a load takes the last of them, so changing only
    // the first would read back the old value after a successful apply.
    bool found = false;
    for (std::string& line : lines) {
        const std::string_view content = text::trim_white_space(line);
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos) continue;
        if (text::ascii_iequals(text::trim_white_space(content.substr(0, equals)), key)) {
            line = replacement;
            found = true;
        }
    }
    if (!found) lines.push_back(replacement);
}

// Builds the number from single bytes, so the result does not depend on the machine's byte order.
// A Dword of bytes 80 07 00 00 and a DwordBigEndian of bytes 00 00 07 80 both give 1920. A failed
// query is passed on as it is.
tl::expected<std::uint32_t, IoError> read_registry_dword(const platform::RegistryKey& key, std::string_view name) {
    const platform::RegistryValue value = ZELK_TRY(key.query_value(name));
    // The length is checked before the four bytes are indexed; a value of another length or type
    // falls through to the error below.
    if (value.data.size() == 4) {
        const auto& b = value.data;
        if (value.type == platform::RegistryType::Dword)
            return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                   std::uint32_t{b[3]} << 24;
        if (value.type == platform::RegistryType::DwordBigEndian)
            return std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 |
                   std::uint32_t{b[0]} << 24;
    }
    return tl::unexpected(
        IoError::custom(IoError::Kind::InvalidData, fmt::format("registry value {} is not a DWORD of 4 bytes", name)));
}

tl::expected<void, IoError> write_registry_dword(platform::RegistryKey& key, std::string_view name,
                                                 std::uint32_t value) {
    return key.set_dword(name, value);
}

}  // namespace zelk::core
