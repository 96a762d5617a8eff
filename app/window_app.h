#pragma once

#include "core/config/config.h"

namespace zelk::app {

// Builds the window application and runs its event loop on the calling thread; ends the
// process itself with the loop's status. When the application cannot be built it writes
// "error while running Zelk Patcher: " and the reason to standard error and ends the
// process with status 101.
void run_window_app(core::Config config);

}  // namespace zelk::app
