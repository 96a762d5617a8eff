#include "app/window_app.h"

#include <cstdio>
#include <cstdlib>

#include "ui/app_state.h"
#include "ui/gtk/gtk_window.h"

namespace zelk::app {

constexpr int kFatalStatus = 101;

[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Commands still running on their threads end with the process: nothing is joined.
    std::_Exit(status);
}

void run_window_app(core::Config config, WindowSwitches switches) {
    ui::WindowOptions options;
    options.layout_width = config.ui.layout.width;
    options.layout_height = config.ui.layout.height;
    options.automation = switches.automation;
    options.dialog_answers = std::move(switches.dialog_answers);
    options.dialog_log = std::move(switches.dialog_log);
    ui::AppState state(std::move(config));
    if (switches.update_check_time_limit) state.update_check_time_limit = *switches.update_check_time_limit;

    const auto status = ui::run_gtk_window(state, options);
    if (!status) {
        std::fflush(stdout);
        std::fprintf(stderr, "error while running Zelk Patcher: %s\n", status.error().c_str());
        end_process(kFatalStatus);
    }
    end_process(*status);
}

}  // namespace zelk::app
