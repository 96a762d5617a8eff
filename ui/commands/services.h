#pragma once

#include "ui/command.h"

namespace zelk::ui {

// The client services the window shows around its Play button: get_client_status,
// get_server_status, get_news, get_login_url and exchange_sso_code. Each copies the
// configuration and runs as a task, so a slow server never holds the main thread or the lock.
void add_services_commands(CommandTable& table);

}  // namespace zelk::ui
