#include "ui/command_table.h"

namespace zelk::ui {

CommandTable build_command_table() {
    CommandTable table;
    return table;
}

}  // namespace zelk::ui
