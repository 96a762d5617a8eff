#include "app/window_app.h"

#include <cstdio>
#include <cstdlib>

namespace zelk::app {

// The window's web view has no Windows build, so this program runs headless only; asked
// for the window, it fails the way a window that cannot be built fails.
void run_window_app(core::Config, WindowSwitches) {
    std::fflush(stdout);
    std::fputs("error while running Zelk Patcher: this build of Zelk Patcher has no window; run it with --headless\n",
               stderr);
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace zelk::app
