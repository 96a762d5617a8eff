#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/core_error.h"
#include "core/json/record_json.h"
#include "ui/app_state.h"
#include "ui/command_arguments.h"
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

// What a command fails with: the text the page's promise rejects with. A core error gives
// its display text, with no prefix of the command's own; a text is taken as it is.
struct CommandError {
    CommandError(std::string message) : text(std::move(message)) {}  // NOLINT: every text is one
    // Everything a core error is made from (an I/O error, ...) as well as the core error.
    template <typename Error>
        requires std::is_convertible_v<Error, core::CoreError>
    CommandError(Error error) : text(core::CoreError(std::move(error)).to_string()) {}  // NOLINT

    std::string text;
};

template <typename T>
using CommandResult = tl::expected<T, CommandError>;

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

// The answer's JSON text, written by the records' JSON writer: null for none, a text, a
// number, a boolean, a record by its field list, or a list of them.
template <typename Answer>
std::string answer_text(const Answer& answer) {
    return core::record_json_text(answer);
}

// The answer null, as the page gets it.
CommandAnswer null_answer();

namespace detail {

// What a command body takes besides its context: the argument record, or nothing.
template <typename Body>
struct BodyArguments : BodyArguments<decltype(&Body::operator())> {};
template <typename Result>
struct BodyArguments<Result (*)(CommandContext&)> {
    using type = void;
};
template <typename Result, typename Arguments>
struct BodyArguments<Result (*)(CommandContext&, const Arguments&)> {
    using type = Arguments;
};
template <typename Lambda, typename Result>
struct BodyArguments<Result (Lambda::*)(CommandContext&) const> {
    using type = void;
};
template <typename Lambda, typename Result, typename Arguments>
struct BodyArguments<Result (Lambda::*)(CommandContext&, const Arguments&) const> {
    using type = Arguments;
};

template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<tl::expected<T, E>> : std::true_type {};

inline const std::string& error_text(const CommandError& error) { return error.text; }
inline const std::string& error_text(const std::string& error) { return error; }
inline std::string error_text(const core::CoreError& error) { return error.to_string(); }

// A body's result as the page gets it: a bare answer, or the answer or error of a result.
template <typename Result>
CommandAnswer to_answer(Result&& result) {
    if constexpr (IsExpected<std::decay_t<Result>>::value) {
        if (!result) return tl::unexpected(std::string(error_text(result.error())));
        if constexpr (std::is_void_v<typename std::decay_t<Result>::value_type>)
            return null_answer();
        else
            return answer_text(*result);
    } else {
        return answer_text(result);
    }
}

template <typename Body>
PrepareCommand prepare_for(std::string name, Body body) {
    using Arguments = typename BodyArguments<std::decay_t<Body>>::type;
    if constexpr (std::is_void_v<Arguments>) {
        // A command without arguments ignores whatever the request carries.
        return [body = std::move(body)](const nlohmann::json&) -> tl::expected<CommandCall, std::string> {
            return CommandCall([body](CommandContext& context) { return to_answer(body(context)); });
        };
    } else {
        return [name = std::move(name), body = std::move(body)](
                   const nlohmann::json& args) -> tl::expected<CommandCall, std::string> {
            auto arguments = read_arguments<Arguments>(name, args);
            if (!arguments) return tl::unexpected(std::move(arguments.error()));
            return CommandCall([body, arguments = std::move(*arguments)](CommandContext& context) {
                return to_answer(body(context, arguments));
            });
        };
    }
}

}  // namespace detail

// The commands by exact, case-sensitive name.
class CommandTable {
public:
    // A command: `body(context)`, or `body(context, arguments)` with an argument record that
    // the framework reads out of the request by its field list before the body runs. The
    // body answers its answer record, or a result of it (void: null) whose error is a
    // CommandError, a core error or a text.
    template <typename Body>
    void add(std::string name, RunsOn runs, Body body) {
        auto prepare = detail::prepare_for(name, std::move(body));
        add(Command{std::move(name), runs, std::move(prepare)});
    }
    // A second command of one name is a programming error and aborts.
    void add(Command command);
    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::vector<Command> commands_;
};

// The framework's own error text for a name not in the table.
std::string unknown_command_text(std::string_view name);

}  // namespace zelk::ui
