#include "ui/commands/shell.h"

#include <filesystem>
#include <system_error>

#include "base/result.h"
#include "core/config/config_fields.h"
#include "platform/exe_path.h"

namespace zelk::ui {
namespace {

// The whole configuration as it stands, nothing masked.
core::Config get_config(CommandContext& context) { return context.state.config_copy(); }

// The error_code overload reports a failed lookup as false instead of throwing, so a missing or
// unreadable path counts as no file.
bool is_file(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// True when the patcher looks freshly installed and no game folder is set, so that the
// page asks for one. The two names are tested under the configuration lock.
CommandResult<bool> check_initial_setup(CommandContext& context) {
    std::lock_guard lock(context.state.config->mutex);
    const core::Config& config = context.state.config->value;
    if (config.app.game_directory) return false;
    // Its failure reaches the page as the I/O error's display text ("IO error: ..."), not in
    // the launch commands' words.
    const auto folder = ZELK_TRY(platform::exe_dir());
    if (is_file(folder / config.app.client_exe)) return false;
    return !is_file(folder / config.patcher.target_grf);
}

tl::expected<void, std::string> window_minimize(CommandContext& context) { return context.host.minimize_window(); }

tl::expected<void, std::string> window_close(CommandContext& context) { return context.host.close_window(); }

}  // namespace

void add_shell_commands(CommandTable& table) {
    table.add("get_config", RunsOn::Main, get_config);
    table.add("check_initial_setup", RunsOn::Main, check_initial_setup);
    table.add("window_minimize", RunsOn::Main, window_minimize);
    table.add("window_close", RunsOn::Main, window_close);
}

}  // namespace zelk::ui
