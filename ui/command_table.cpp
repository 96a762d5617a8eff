#include "ui/command_table.h"

#include "ui/commands/services.h"

namespace zelk::ui {

CommandTable build_command_table() {
    CommandTable table;
    add_services_commands(table);
    return table;
}

}  // namespace zelk::ui
