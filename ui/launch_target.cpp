#include "ui/launch_target.h"

#include <fmt/format.h>

#include "ui/resource_path.h"

namespace zelk::ui {
namespace {

// The shell's answer when the player declines the elevation prompt (access denied);
// anything above 32 is a start.
constexpr unsigned kShellAccessDenied = 5;
constexpr unsigned kShellLastError = 32;

std::string_view program_title(ProgramKind kind) { return kind == ProgramKind::Game ? "Game" : "Setup"; }

}  // namespace

tl::expected<LaunchTarget, std::string> find_launch_target(const std::string& name,
                                                           const std::optional<std::string>& game_directory,
                                                           const std::filesystem::path& executable_folder,
                                                           ProgramKind kind) {
    const std::filesystem::path beside_patcher = executable_folder / name;
    // With no game directory set, the patcher's folder is the only candidate, so the error names
    // one path and asks for a directory.
    if (!game_directory) {
        if (has_entry(beside_patcher)) return LaunchTarget{beside_patcher, executable_folder};
        return tl::unexpected(fmt::format(
            "{} executable not found: {}. Please set game directory or place the executable in the patcher folder.",
            program_title(kind), display_path(beside_patcher)));
    }
    const std::filesystem::path game_folder(*game_directory);
    const std::filesystem::path in_game_folder = game_folder / name;
    // The game folder wins when both hold the file; the working directory follows whichever folder
    // matched.
    if (has_entry(in_game_folder)) return LaunchTarget{in_game_folder, game_folder};
    if (has_entry(beside_patcher)) return LaunchTarget{beside_patcher, executable_folder};
    return tl::unexpected(fmt::format("{} executable not found. Searched in:\n- {}\n- {}", program_title(kind),
                                      display_path(in_game_folder), display_path(beside_patcher)));
}

tl::expected<void, std::string> launch_program(platform::Launcher& launcher, const LaunchTarget& target,
                                               const std::string& display_name) {
    auto started = launcher.start_program(target.program, target.working_directory);
    if (started) return {};
    if (started.error().reason != platform::StartFailure::Reason::NeedsElevation)
        return tl::unexpected(fmt::format("Failed to launch {}: {}", display_name, started.error().error.to_string()));

    const unsigned code = launcher.start_elevated(target.program, target.working_directory);
    if (code > kShellLastError) return {};
    if (code == kShellAccessDenied)
        return tl::unexpected(
            fmt::format("{} needs administrator rights, and the elevation prompt was declined.", display_name));
    return tl::unexpected(fmt::format("Failed to launch {} (ShellExecute error {})", display_name, code));
}

}  // namespace zelk::ui
