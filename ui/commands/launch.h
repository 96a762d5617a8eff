#pragma once

#include "ui/command.h"

namespace zelk::ui {

// launch_game and open_setup (tasks) and open_url (main thread).
void add_launch_commands(CommandTable& table);

}  // namespace zelk::ui
