#include "ui/commands/game_settings.h"

#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/result.h"
#include "core/services/game_settings.h"

namespace zelk::ui {
namespace {

struct SettingsArguments {
    core::GameSettings settings;
};

}  // namespace
}  // namespace zelk::ui

template <>
struct zelk::core::RecordFields<zelk::ui::SettingsArguments> {
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("settings", r.settings);
    }
};

namespace zelk::ui {
namespace {

std::string settings_error(std::string_view reason) { return std::string(reason); }

// The member of the settings object, present.
tl::expected<const nlohmann::json*, std::string> field(const nlohmann::json& settings, std::string_view name) {
    const auto found = settings.find(name);
    if (found == settings.end()) return tl::unexpected(settings_error(fmt::format("missing field `{}`", name)));
    return &*found;
}

tl::expected<std::uint32_t, std::string> size_field(const nlohmann::json& settings, std::string_view name) {
    auto value = field(settings, name);
    if (!value) return tl::unexpected(std::move(value.error()));
    const nlohmann::json& number = **value;
    if (number.is_number_unsigned() && number.get<std::uint64_t>() <= 0xFFFF'FFFFu)
        return static_cast<std::uint32_t>(number.get<std::uint64_t>());
    if (number.is_number_integer())
        return tl::unexpected(settings_error(
            fmt::format("invalid value: integer `{}` for field `{}`, expected u32", number.dump(), name)));
    return tl::unexpected(
        settings_error(fmt::format("invalid type: {} for field `{}`, expected u32", number.type_name(), name)));
}

tl::expected<bool, std::string> bool_field(const nlohmann::json& settings, std::string_view name) {
    auto value = field(settings, name);
    if (!value) return tl::unexpected(std::move(value.error()));
    if (!(*value)->is_boolean())
        return tl::unexpected(settings_error(
            fmt::format("invalid type: {} for field `{}`, expected a boolean", (*value)->type_name(), name)));
    return (*value)->get<bool>();
}

}  // namespace

// All seven fields, checked in record order; other keys are ignored.
template <>
tl::expected<core::GameSettings, std::string> read_argument_record<core::GameSettings>(const nlohmann::json& object_) {
    const auto* object = &object_;
    core::GameSettings settings;
    for (auto [name, target] : std::array{std::pair{"resolution_width", &settings.resolution_width},
                                          std::pair{"resolution_height", &settings.resolution_height}}) {
        auto size = size_field(*object, name);
        if (!size) return tl::unexpected(std::move(size.error()));
        *target = *size;
    }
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

namespace {

constexpr std::string_view no_game_directory = "Game directory not set";

// Both commands hold the configuration lock for their whole file and registry work, so
// that two settings operations never overlap.
CommandResult<nlohmann::ordered_json> load_game_settings(CommandContext& context) {
    std::lock_guard lock(context.state.config->mutex);
    const auto& game_directory = context.state.config->value.app.game_directory;
    if (!game_directory) return tl::unexpected(std::string(no_game_directory));
    return core::load_settings(*game_directory, *context.state.registry).map(core::game_settings_json);
}

CommandResult<void> apply_game_settings(CommandContext& context, const SettingsArguments& arguments) {
    std::lock_guard lock(context.state.config->mutex);
    const auto& game_directory = context.state.config->value.app.game_directory;
    if (!game_directory) return tl::unexpected(std::string(no_game_directory));
    ZELK_TRY_VOID(core::apply_settings(*game_directory, arguments.settings, *context.state.registry));
    return {};
}

}  // namespace

void add_game_settings_commands(CommandTable& table) {
    table.add("load_game_settings", RunsOn::Task, load_game_settings);
    table.add("apply_game_settings", RunsOn::Task, apply_game_settings);
}

}  // namespace zelk::ui
