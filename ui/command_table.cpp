#include "ui/command_table.h"

#include "ui/commands/patching.h"
#include "ui/commands/shell.h"

namespace zelk::ui {

CommandTable build_command_table() {
    CommandTable table;
    add_shell_commands(table);
    add_patching_commands(table);
    return table;
}

}  // namespace zelk::ui
