/*
 * Registers the two commands that load and apply the game's settings, which work on the game
 * folder and a registry. For apply, the arguments become a complete GameSettings before a call
 * exists, so one bad field means nothing is written. Each call then takes the configuration lock,
 * requires a game folder to be set, and leaves the real work to core::load_settings or
 * core::apply_settings.
 */
#include "ui/commands/game_settings.h"

#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/services/game_settings.h"

namespace zelk::ui {
namespace {

// Used both to register the command and in its error texts, so the two stay the same.
constexpr std::string_view apply_command = "apply_game_settings";
constexpr std::string_view settings_key = "settings";

// A bad field is reported under the key "settings"; the field's own name has to be in the reason.
std::string settings_error(std::string_view reason) {
    return invalid_argument_text(apply_command, settings_key, reason);
}

// The member of the settings object, present.
tl::expected<const nlohmann::json*, std::string> field(const nlohmann::json& settings, std::string_view name) {
    // Callers pass a value already checked to be an object. The result points into it and must not
    // outlive it.
    const auto found = settings.find(name);
    if (found == settings.end()) return tl::unexpected(settings_error(fmt::format("missing field `{}`", name)));
    return &*found;
}

tl::expected<std::uint32_t, std::string> size_field(const nlohmann::json& settings, std::string_view name) {
    auto value = field(settings, name);
    if (!value) return tl::unexpected(std::move(value.error()));
    const nlohmann::json& number = **value;
    // The range is tested on the 64-bit value before the cast, which would otherwise wrap:
    // 4294967296 would become 0.
    if (number.is_number_unsigned() && number.get<std::uint64_t>() <= 0xFFFF'FFFFu)
        return static_cast<std::uint32_t>(number.get<std::uint64_t>());
    // Holds for signed and unsigned integers, so both -1 and 4294967296 are reported here as
    // invalid values. A number such as 1024.0 is a float and gets the type error below.
    if (number.is_number_integer())
        return tl::unexpected(settings_error(
            fmt::format("invalid value: integer `{}` for field `{}`, expected u32", number.dump(), name)));
    return tl::unexpected(
        settings_error(fmt::format("invalid type: {} for field `{}`, expected u32", number.type_name(), name)));
}

// Takes JSON true and false only; 0, 1 and "true" are type errors.
tl::expected<bool, std::string> bool_field(const nlohmann::json& settings, std::string_view name) {
    auto value = field(settings, name);
    if (!value) return tl::unexpected(std::move(value.error()));
    if (!(*value)->is_boolean())
        return tl::unexpected(settings_error(
            fmt::format("invalid type: {} for field `{}`, expected a boolean", (*value)->type_name(), name)));
    return (*value)->get<bool>();
}

// All seven fields, checked in record order; other keys are ignored.
tl::expected<core::GameSettings, std::string> settings_argument(const nlohmann::json& args) {
    auto object = object_argument(apply_command, args, settings_key);
    if (!object) return tl::unexpected(std::move(object.error()));
    core::GameSettings settings;
    // Each name is paired with the address of the member it fills. The first failure returns at
    // once, so a half-filled settings object never leaves this function.
    for (auto [name, target] : std::array{std::pair{"resolution_width", &settings.resolution_width},
                                          std::pair{"resolution_height", &settings.resolution_height}}) {
        auto size = size_field(*object, name);
        if (!size) return tl::unexpected(std::move(size.error()));
        *target = *size;
    }
    // A loop of its own, because the elements of one std::array share a type and these pointers
    // differ from those above. With several bad fields, a bad size is reported before a bad flag.
    for (auto [name, target] :
         std::array{std::pair{"fullscreen", &settings.fullscreen}, std::pair{"sound_enabled", &settings.sound_enabled},
                    std::pair{"bgm_enabled", &settings.bgm_enabled},
                    std::pair{"mouse_freedom", &settings.mouse_freedom}, std::pair{"vsync", &settings.vsync}}) {
        auto flag = bool_field(*object, name);
        if (!flag) return tl::unexpected(std::move(flag.error()));
        *target = *flag;
    }
    return settings;
}

constexpr std::string_view no_game_directory = "Game directory not set";

// Both commands hold the configuration lock for their whole file and registry work, so
// that two settings operations never overlap.
CommandAnswer load_game_settings(CommandContext& context, platform::Registry& registry) {
    // The reference below leads into the shared configuration, so it may be used only while this
    // lock is held. set_game_directory takes the same lock and waits for the load to end.
    std::lock_guard lock(context.state.config->mutex);
    const auto& game_directory = context.state.config->value.app.game_directory;
    if (!game_directory) return tl::unexpected(std::string(no_game_directory));
    auto settings = core::load_settings(*game_directory, registry);
    if (!settings) return error_answer(settings.error());
    return json_answer(core::game_settings_json(*settings));
}

CommandAnswer apply_game_settings(CommandContext& context, const core::GameSettings& settings,
                                  platform::Registry& registry) {
    std::lock_guard lock(context.state.config->mutex);
    // Without a game folder the command ends here, before any setting is applied.
    const auto& game_directory = context.state.config->value.app.game_directory;
    if (!game_directory) return tl::unexpected(std::string(no_game_directory));
    auto applied = core::apply_settings(*game_directory, settings, registry);
    if (!applied) return error_answer(applied.error());
    return null_answer();
}

}  // namespace

// Binds the commands to the current user's registry; the overload below accepts another one.
void add_game_settings_commands(CommandTable& table) {
    add_game_settings_commands(table, platform::current_user_registry());
}

void add_game_settings_commands(CommandTable& table, std::shared_ptr<platform::Registry> registry) {
    // Each lambda holds its own shared_ptr, which keeps the registry alive for as long as the
    // command or a prepared call exists.
    table.add(command_without_arguments("load_game_settings", RunsOn::Task, [registry](CommandContext& context) {
        return load_game_settings(context, *registry);
    }));
    table.add(Command{std::string(apply_command), RunsOn::Task,
                      [registry](const nlohmann::json& args) -> tl::expected<CommandCall, std::string> {
                          auto settings = settings_argument(args);
                          if (!settings) return tl::unexpected(std::move(settings.error()));
                          // The settings are copied into the call, since the local result is gone
                          // when prepare returns and the call runs later.
                          return [registry, settings = *settings](CommandContext& context) {
                              return apply_game_settings(context, settings, *registry);
                          };
                      }});
}

}  // namespace zelk::ui
