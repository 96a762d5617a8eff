#pragma once

#include <memory>

#include "platform/registry.h"
#include "ui/command.h"

namespace zelk::ui {

// load_game_settings and apply_game_settings, on the current user's registry.
void add_game_settings_commands(CommandTable& table);
// The same on the given registry (tests hand in one held in memory).
void add_game_settings_commands(CommandTable& table, std::shared_ptr<platform::Registry> registry);

}  // namespace zelk::ui
