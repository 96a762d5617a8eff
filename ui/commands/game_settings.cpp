#include "ui/commands/game_settings.h"

#include <mutex>
#include <utility>

#include "core/services/game_settings.h"

namespace zelk::ui {
namespace {

constexpr std::string_view apply_command = "apply_game_settings";
constexpr std::string_view settings_key = "settings";

std::string settings_error(std::string_view reason) {
    return invalid_argument_text(apply_command, settings_key, reason);
}

// All seven fields, checked in record order; other keys are ignored.
tl::expected<core::GameSettings, std::string> settings_argument(const nlohmann::json& args) {
    auto object = object_argument(apply_command, args, settings_key);
    if (!object) return tl::unexpected(std::move(object.error()));
    auto settings = core::read_game_settings_json(*object);
    if (!settings) return tl::unexpected(settings_error(settings.error()));
    return *settings;
}

constexpr std::string_view no_game_directory = "Game directory not set";

// Both commands hold the configuration lock for their whole file and registry work, so
// that two settings operations never overlap.
CommandAnswer load_game_settings(CommandContext& context, platform::Registry& registry) {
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
    const auto& game_directory = context.state.config->value.app.game_directory;
    if (!game_directory) return tl::unexpected(std::string(no_game_directory));
    auto applied = core::apply_settings(*game_directory, settings, registry);
    if (!applied) return error_answer(applied.error());
    return null_answer();
}

}  // namespace

void add_game_settings_commands(CommandTable& table) {
    add_game_settings_commands(table, platform::current_user_registry());
}

void add_game_settings_commands(CommandTable& table, std::shared_ptr<platform::Registry> registry) {
    table.add(command_without_arguments("load_game_settings", RunsOn::Task, [registry](CommandContext& context) {
        return load_game_settings(context, *registry);
    }));
    table.add(Command{std::string(apply_command), RunsOn::Task,
                      [registry](const nlohmann::json& args) -> tl::expected<CommandCall, std::string> {
                          auto settings = settings_argument(args);
                          if (!settings) return tl::unexpected(std::move(settings.error()));
                          return [registry, settings = *settings](CommandContext& context) {
                              return apply_game_settings(context, settings, *registry);
                          };
                      }});
}

}  // namespace zelk::ui
