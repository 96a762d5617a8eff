#include "ui/commands/shell.h"

#include <filesystem>
#include <system_error>

#include "core/config/config_json.h"
#include "platform/exe_path.h"

namespace zelk::ui {
namespace {

CommandAnswer window_answer(const tl::expected<void, std::string>& done) {
    if (!done) return tl::unexpected(done.error());
    return null_answer();
}

bool is_file(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// True when the patcher looks freshly installed and no game folder is set, so that the
// page asks for one. The two names are tested under the configuration lock.
CommandAnswer check_initial_setup(CommandContext& context) {
    std::lock_guard lock(context.state.config->mutex);
    const core::Config& config = context.state.config->value;
    if (config.app.game_directory) return json_answer(false);
    const auto folder = platform::exe_dir();
    if (!folder) return error_answer(core::CoreError(folder.error()));
    if (is_file(*folder / config.app.client_exe)) return json_answer(false);
    return json_answer(!is_file(*folder / config.patcher.target_grf));
}

}  // namespace

void add_shell_commands(CommandTable& table) {
    table.add(command_without_arguments("get_config", RunsOn::Main, [](CommandContext& context) -> CommandAnswer {
        return core::serialize_config_json(context.state.config_copy());
    }));
    table.add(command_without_arguments("check_initial_setup", RunsOn::Main, check_initial_setup));
    table.add(command_without_arguments("window_minimize", RunsOn::Main, [](CommandContext& context) {
        return window_answer(context.host.minimize_window());
    }));
    table.add(command_without_arguments("window_close", RunsOn::Main, [](CommandContext& context) {
        return window_answer(context.host.close_window());
    }));
}

}  // namespace zelk::ui
