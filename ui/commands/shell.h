#pragma once

#include "ui/command.h"

namespace zelk::ui {

// get_config, check_initial_setup, window_minimize, window_close.
void add_shell_commands(CommandTable& table);

}  // namespace zelk::ui
