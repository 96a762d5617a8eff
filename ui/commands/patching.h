#pragma once

#include "ui/command.h"

namespace zelk::ui {

// The window's patch run, the body of start_patching: fetches the pending patches and
// runs them, keeping the progress record and its events up to date. The record is
// reset to "Initializing..." (no event), then "Found {n} patches to download" (event),
// the download reports, and "Patching complete!" with current = n (event). An error ends
// the run with its display text and leaves the record as it was. Only one run at a time:
// a second one fails at once with "Patch failed: a patch run is already in progress".
CommandResult<void> run_patching(Host& host, AppState& state);

// get_progress, start_patching, check_patches_available, verify_game_files.
void add_patching_commands(CommandTable& table);

}  // namespace zelk::ui
