#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command.h"
#include "ui/main_queue.h"

namespace zelk::ui {

// Carries the page's command requests to the table: a "main" command runs before
// dispatch() returns; a "task" command runs on a thread of its own and its answer is
// posted back to the main thread. Tasks are never joined: one still running when the
// application ends ends with the process.
class Dispatcher {
public:
    // Called on the main thread, exactly once per request.
    using Reply = std::function<void(CommandAnswer)>;

    // The table, state, host and queue must outlive every task.
    Dispatcher(const CommandTable& table, AppState& state, Host& host, MainQueue& main)
        : table_(table), state_(state), host_(host), main_(main) {}

    // On the main thread. `args` is the request's argument object; null stands for none.
    // A name not in the table or arguments the command refuses answer the framework's
    // error text and nothing runs.
    void dispatch(std::string_view name, nlohmann::json args, Reply reply);

private:
    const CommandTable& table_;
    AppState& state_;
    Host& host_;
    MainQueue& main_;
};

}  // namespace zelk::ui
