#pragma once

#include "ui/command.h"

namespace zelk::ui {

// load_theme_css, load_theme_layout and resolve_resource_path: short commands of the
// main thread.
void add_themes_commands(CommandTable& table);

}  // namespace zelk::ui
