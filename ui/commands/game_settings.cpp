#include "ui/commands/game_settings.h"

#include <mutex>
#include <utility>

#include "base/result.h"
#include "core/services/game_settings.h"

namespace zelk::ui {
namespace {

struct SettingsArguments {
    core::GameSettings settings;
};

}  // namespace

template <>
tl::expected<core::GameSettings, std::string> read_argument_record<core::GameSettings>(const nlohmann::json& object) {
    return core::read_game_settings_json(object);
}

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

constexpr std::string_view no_game_directory = "Game directory not set";

// Both commands hold the configuration lock for their whole file and registry work, so
// that two settings operations never overlap.
CommandResult<core::GameSettings> load_game_settings(CommandContext& context) {
    std::lock_guard lock(context.state.config->mutex);
    const auto& game_directory = context.state.config->value.app.game_directory;
    if (!game_directory) return tl::unexpected(std::string(no_game_directory));
    return core::load_settings(*game_directory, *context.state.registry);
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
