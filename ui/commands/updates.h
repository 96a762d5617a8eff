#pragma once

#include <string>

#include "ui/command.h"

namespace zelk::ui {

// check_updates (the newer version's text as received, or null) and perform_update (null
// once the program was replaced or nothing newer exists), with the public releases API.
void add_updates_commands(CommandTable& table);
// The same with the releases API at the given address (tests hand in a loopback server).
void add_updates_commands(CommandTable& table, std::string releases_api);

}  // namespace zelk::ui
