#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "ui/app_state.h"

// ZELK_AUTOMATION (0 or 1) is set by the build: 1 only in the test build.
#ifndef ZELK_AUTOMATION
#define ZELK_AUTOMATION 0
#endif

namespace zelk::ui {

// The name the program reports to a WebDriver session (its browserName).
inline constexpr const char* automation_application_name = "zelk-patcher";

struct WindowOptions {
    // Requested size from the configuration's layout.
    std::uint32_t layout_width = 0;
    std::uint32_t layout_height = 0;
    // Automation builds only: let WebKitWebDriver drive the window, and answer the native
    // dialogs from a file (one picker answer per line, an empty line for "cancelled")
    // while writing every dialog asked for, as a JSON line, to another file.
    bool automation = false;
    std::optional<std::filesystem::path> dialog_answers;
    std::optional<std::filesystem::path> dialog_log;
};

// Builds the window "main" with the embedded page, its bridge and the command table over
// `state`, and runs the toolkit's event loop on the calling (main) thread. Returns the
// exit status once the window has closed (0) or an exit was requested, or the toolkit's
// error text when the window cannot be built (no display).
tl::expected<int, std::string> run_gtk_window(AppState& state, const WindowOptions& options);

}  // namespace zelk::ui
