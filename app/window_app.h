#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/config/config.h"

namespace zelk::app {

// The test build's switches for the window (see ui/gtk/gtk_window.h); never set in a
// release build, whose command line does not have them.
struct WindowSwitches {
    bool automation = false;
    std::optional<std::filesystem::path> dialog_answers;
    std::optional<std::filesystem::path> dialog_log;
    std::optional<std::chrono::milliseconds> update_check_time_limit;
};

// Builds the window application and runs its event loop on the calling thread; ends the
// process itself with the loop's status (0 when the window closes), flushing the log but
// not waiting for commands still running. When the application cannot be built it
// writes "error while running Zelk Patcher: " and the reason to standard error and ends
// the process with status 101.
[[noreturn]] void run_window_app(core::Config config, WindowSwitches switches = {});

}  // namespace zelk::app
