#include "app/window_app.h"

#include <cstdio>
#include <cstdlib>

namespace zelk::app {

constexpr int kFatalStatus = 101;

// The window application is not part of this build yet, so it can never be built.
void run_window_app(core::Config config) {
    (void)config;
    std::fflush(stdout);
    std::fputs("error while running Zelk Patcher: the window application is not available in this build\n", stderr);
    std::fflush(stderr);
    std::exit(kFatalStatus);
}

}  // namespace zelk::app
