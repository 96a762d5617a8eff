#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/launcher.h"

namespace zelk::ui {

// Which configured program a launch is about; it picks the not-found texts.
enum class ProgramKind { Game, Setup };

// The program to start and the folder to start it in: always the folder it was found in.
struct LaunchTarget {
    std::filesystem::path program;
    std::filesystem::path working_directory;
    bool operator==(const LaunchTarget&) const = default;
};

// Looks for the configured name in the game folder (when one is configured, whatever its
// value) and then in the executable folder; an absolute name stands alone in each join.
// Fails with the kind's one-path text (no game folder) or two-path text, game folder's
// candidate first.
tl::expected<LaunchTarget, std::string> find_launch_target(const std::string& name,
                                                           const std::optional<std::string>& game_directory,
                                                           const std::filesystem::path& executable_folder,
                                                           ProgramKind kind);

// Starts the target through the launcher, retrying once through the elevation
// prompt when the system asks for it. Fails with the texts about display_name ("the game",
// "setup"): a declined prompt, another elevated failure with the shell's code, or any
// other start failure with the system's text.
tl::expected<void, std::string> launch_program(platform::Launcher& launcher, const LaunchTarget& target,
                                               const std::string& display_name);

}  // namespace zelk::ui
