#pragma once

#include "ui/command.h"

namespace zelk::ui {

// get_game_directory (main thread), set_game_directory, select_game_directory,
// manual_patch, reset_cache and show_message (tasks; the dialogs wait for the player).
void add_game_folder_commands(CommandTable& table);

}  // namespace zelk::ui
