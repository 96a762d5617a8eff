/*
 * Supplies the fixed line that the --version option prints.
 */
#include "app/version.h"

namespace zelk::app {

const char* version_line() { return "zelk-patcher 1.0.1"; }

}  // namespace zelk::app
