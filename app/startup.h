#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app/command_line.h"
#include "core/core_error.h"

namespace zelk::app {

// An error that ends start-up: its message and the messages of its causes, nearest first.
struct StartupError {
    std::string message;
    std::vector<std::string> causes;

    static StartupError from(const core::CoreError& error) { return StartupError{error.to_string(), error.causes()}; }
};

// "Failed to get executable directory", without a cause.
StartupError executable_directory_error();

// Deletes the running executable's path with ".old" appended, which a patch that replaced
// the running program leaves behind, and the work files that a killed self-update left
// beside the program (platform::remove_leftover_work_files). Every failure is ignored.
void remove_old_executable();

// An absolute path is used as it is; a relative one is joined to the running
// executable's folder by the platform's path rules. Fails with the system's error when
// the executable's path cannot be had, or executable_directory_error() when it has no
// folder.
tl::expected<std::filesystem::path, StartupError> resolve_config_path(const std::filesystem::path& config);

// Everything after the command line: the old executable removed, the configuration
// loaded or created, then the headless run or the window application.
tl::expected<void, StartupError> run_main(Args args);

// The process entry: logger, command line (its arguments as UTF-8 text), run_main, and
// the exit status (0, 1 after "Error: ..." on standard error, 2 for a refused command line).
int main_entry(const std::vector<std::string>& arguments);

}  // namespace zelk::app
