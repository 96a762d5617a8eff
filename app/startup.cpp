#include "app/startup.h"

#include <cstdio>
#include <system_error>

#include "app/window_app.h"
#include "base/error_report.h"
#include "base/log.h"
#include "core/config/config_file.h"
#include "core/headless_run.h"
#include "platform/exe_path.h"
#include "platform/work_file.h"

namespace zelk::app {

StartupError executable_directory_error() { return StartupError{"Failed to get executable directory", {}}; }

void remove_old_executable() {
    const auto executable = platform::exe_path();
    if (!executable) return;
    std::filesystem::path old = *executable;
    old += ".old";
    std::error_code ignored;
    std::filesystem::remove(old, ignored);
    // What an update killed half-way left beside the program: its download, a half-written
    // program, a half-made copy of the old one.
    platform::remove_leftover_work_files(*executable);
    platform::remove_leftover_work_files(old);
}

tl::expected<std::filesystem::path, StartupError> resolve_config_path(const std::filesystem::path& config) {
    if (config.is_absolute()) return config;
    const auto folder = platform::exe_dir();
    if (folder) return *folder / config;
    if (folder.error() == platform::no_exe_dir_error()) return tl::unexpected(executable_directory_error());
    return tl::unexpected(StartupError{folder.error().to_string(), {}});
}

tl::expected<void, StartupError> run_main(Args args) {
    remove_old_executable();
    const auto path = resolve_config_path(args.config);
    if (!path) return tl::unexpected(path.error());
    auto config = core::load_config(*path);
    if (!config) return tl::unexpected(StartupError::from(config.error()));
    if (args.headless) {
        const auto result = core::run_headless(std::move(*config), std::move(args.manual_patch));
        if (!result) return tl::unexpected(StartupError::from(result.error()));
        return {};
    }
    run_window_app(std::move(*config), WindowSwitches{args.automation, std::move(args.dialog_answers),
                                                      std::move(args.dialog_log), args.update_check_time_limit});
}

int main_entry(const std::vector<std::string>& arguments) {
    log::init_logging();
    const auto parsed = parse_command_line(arguments);
    if (const auto* exit = std::get_if<CommandLineExit>(&parsed)) return exit->status;

    const auto result = run_main(std::get<Args>(parsed));
    std::fflush(stdout);
    if (!result) {
        std::fputs(format_error_report(result.error().message, result.error().causes).c_str(), stderr);
        std::fflush(stderr);
        return 1;
    }
    return 0;
}

}  // namespace zelk::app
