#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace zelk::app {

// The parsed command line.
struct Args {
    std::filesystem::path config = "config.yml";
    bool headless = false;
    std::optional<std::filesystem::path> manual_patch;
    // Test build only (hidden options): driven by WebDriver, the native dialogs' scripted
    // answers and record (see ui/gtk/gtk_window.h), and a shorter limit for the update check.
    bool automation = false;
    std::optional<std::filesystem::path> dialog_answers;
    std::optional<std::filesystem::path> dialog_log;
    std::optional<std::chrono::milliseconds> update_check_time_limit;
};

// The command definition, filling `args` when parsed. `program_name` is the name shown in
// the usage line (the file name the executable was started under).
std::unique_ptr<CLI::App> args_command(Args& args, const std::string& program_name);

// The command line ended the process (help, version or a refused command line).
struct CommandLineExit {
    int status = 0;
};

// Parses the process's arguments. Help and version are written to standard output and
// give status 0; a refused command line writes the parser's message, the usage line and
// a hint to standard error and gives status 2.
std::variant<Args, CommandLineExit> parse_command_line(const std::vector<std::string>& arguments);

}  // namespace zelk::app
