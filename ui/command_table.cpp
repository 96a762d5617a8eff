#include "ui/command_table.h"

#include "ui/commands/game_settings.h"
#include "ui/commands/patching.h"
#include "ui/commands/shell.h"
#include "ui/commands/updates.h"

namespace zelk::ui {

CommandTable build_command_table() {
    CommandTable table;
    add_shell_commands(table);
    add_patching_commands(table);
    add_game_settings_commands(table);
    add_updates_commands(table);
    return table;
}

}  // namespace zelk::ui
