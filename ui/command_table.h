#pragma once

#include "ui/command.h"

namespace zelk::ui {

// The page's whole command table. Each group of commands lives in ui/commands/<group>.cpp
// and adds its rows through its own add_<group>_commands(CommandTable&).
CommandTable build_command_table();

}  // namespace zelk::ui
