#pragma once

#include "ui/command.h"

namespace zelk::ui {

// load_game_settings and apply_game_settings, on the state's registry.
void add_game_settings_commands(CommandTable& table);

}  // namespace zelk::ui
