/*
 * Builds the table by letting each command group add its rows in turn. The groups share one set of
 * names: CommandTable::add aborts on a repeated name, so a clash ends the program during this
 * build.
 */
#include "ui/command_table.h"

#include "ui/commands/game_folder.h"
#include "ui/commands/game_settings.h"
#include "ui/commands/launch.h"
#include "ui/commands/patching.h"
#include "ui/commands/services.h"
#include "ui/commands/shell.h"
#include "ui/commands/themes.h"
#include "ui/commands/updates.h"

namespace zelk::ui {

CommandTable build_command_table() {
    CommandTable table;
    add_shell_commands(table);
    add_patching_commands(table);
    add_services_commands(table);
    add_game_settings_commands(table);
    add_updates_commands(table);
    add_themes_commands(table);
    add_launch_commands(table);
    add_game_folder_commands(table);
    return table;
}

}  // namespace zelk::ui
