#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/core_error.h"
#include "ui/app_state.h"
#include "ui/host.h"

namespace zelk::ui {

// Where a command runs: to completion on the main thread, or as a task on a worker thread.
enum class RunsOn { Main, Task };

// A command's answer: the JSON text the page's promise resolves with, or the error text it
// rejects with. Answers travel as text so that their key order reaches the page unchanged.
using CommandAnswer = tl::expected<std::string, std::string>;

struct CommandContext {
    AppState& state;
    Host& host;
};

// A command whose arguments have been taken out of the request and checked.
using CommandCall = std::function<CommandAnswer(CommandContext&)>;

// Takes the arguments out of the request's JSON object (never null: an absent object is an
// empty one) and gives the call, or the framework's error text; the body never runs then.
using PrepareCommand = std::function<tl::expected<CommandCall, std::string>(const nlohmann::json& args)>;

struct Command {
    std::string name;
    RunsOn runs = RunsOn::Main;
    PrepareCommand prepare;
};

// A command without arguments.
Command command_without_arguments(std::string name, RunsOn runs, CommandCall call);

// The commands by exact, case-sensitive name.
class CommandTable {
public:
    // A second command of one name is a programming error and aborts.
    void add(Command command);
    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::vector<Command> commands_;
};

// Answers.
CommandAnswer null_answer();
CommandAnswer json_answer(const nlohmann::ordered_json& value);
CommandAnswer error_answer(const core::CoreError& error);

// The framework's own error texts.
std::string unknown_command_text(std::string_view name);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);

// Argument extraction; each fails with invalid_argument_text.
tl::expected<std::string, std::string> string_argument(std::string_view command, const nlohmann::json& args,
                                                       std::string_view key);
// Absent or null: nullopt.
tl::expected<std::optional<std::string>, std::string> optional_string_argument(std::string_view command,
                                                                               const nlohmann::json& args,
                                                                               std::string_view key);
// The member itself, present and an object.
tl::expected<nlohmann::json, std::string> object_argument(std::string_view command, const nlohmann::json& args,
                                                          std::string_view key);

}  // namespace zelk::ui
