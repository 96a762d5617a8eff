#pragma once

#include "ui/command.h"

namespace zelk::ui {

// check_updates (the newer version's text as received, or null) and perform_update (null
// once the program was replaced or nothing newer exists), with the state's releases API.
void add_updates_commands(CommandTable& table);

}  // namespace zelk::ui
