/*
 * Holds the command table and the helpers that commands share for answers and arguments. A command
 * is looked up by name, its prepare step turns the JSON into checked values and yields a call, and
 * running that call gives the answer. Bad arguments and failed commands are reported as text in
 * tl::unexpected, not by exceptions.
 */
#include "ui/command.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace zelk::ui {

// The prepare step ignores its JSON and cannot fail. It returns a copy of the stored call, so the
// command can be prepared again and again.
Command command_without_arguments(std::string name, RunsOn runs, CommandCall call) {
    return Command{std::move(name), runs,
                   [call = std::move(call)](const nlohmann::json&) -> tl::expected<CommandCall, std::string> {
                       return call;
                   }};
}

void CommandTable::add(Command command) {
    if (find(command.name) != nullptr) {
        fmt::print(stderr, "command {} registered twice\n", command.name);
        std::abort();
    }
    commands_.push_back(std::move(command));
}

// The pointer leads into the vector, so a later add can leave it dangling; keep one only once the
// table is complete. An unknown name gives nullptr.
const Command* CommandTable::find(std::string_view name) const {
    auto found = std::find_if(commands_.begin(), commands_.end(),
                              [&](const Command& command) { return command.name == name; });
    return found == commands_.end() ? nullptr : &*found;
}

// Names come in the order the commands were added.
std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> names;
    for (const auto& command : commands_) names.push_back(command.name);
    return names;
}

namespace {

std::string dump(const nlohmann::ordered_json& value) {
    // Texts from files and servers may hold bytes that are not UTF-8; they must not throw.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

const char* type_name(const nlohmann::json& value) { return value.type_name(); }

}  // namespace

// Success without a value: the text is valid JSON, so the page's promise resolves with null.
CommandAnswer null_answer() { return std::string("null"); }

// An ordered_json keeps its keys in insertion order, where a plain nlohmann::json would sort them.
CommandAnswer json_answer(const nlohmann::ordered_json& value) { return dump(value); }

CommandAnswer error_answer(const core::CoreError& error) { return tl::unexpected(error.to_string()); }

std::string unknown_command_text(std::string_view name) { return fmt::format("command {} not found", name); }

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {

// Gives a pointer into args rather than a copy, so it must not outlive args. A key whose value is
// null counts as present, and the callers' type checks then refuse it.
tl::expected<const nlohmann::json*, std::string> member(std::string_view command, const nlohmann::json& args,
                                                        std::string_view key) {
    if (!args.is_object()) return tl::unexpected(invalid_argument_text(command, key, "arguments are not an object"));
    auto found = args.find(key);
    // For set_game_directory without its argument the reason reads "command set_game_directory
    // missing required key directory".
    if (found == args.end())
        return tl::unexpected(
            invalid_argument_text(command, key, fmt::format("command {} missing required key {}", command, key)));
    return &*found;
}

}  // namespace

tl::expected<std::string, std::string> string_argument(std::string_view command, const nlohmann::json& args,
                                                       std::string_view key) {
    auto value = member(command, args, key);
    if (!value) return tl::unexpected(std::move(value.error()));
    if (!(*value)->is_string())
        return tl::unexpected(
            invalid_argument_text(command, key, fmt::format("invalid type: {}, expected a string", type_name(**value))));
    return (*value)->get<std::string>();
}

tl::expected<std::optional<std::string>, std::string> optional_string_argument(std::string_view command,
                                                                               const nlohmann::json& args,
                                                                               std::string_view key) {
    if (!args.is_object()) return tl::unexpected(invalid_argument_text(command, key, "arguments are not an object"));
    // Does not use member(), which treats a missing key as an error. A value of the wrong type
    // still fails here; it is not taken as absent.
    auto found = args.find(key);
    if (found == args.end() || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string())
        return tl::unexpected(
            invalid_argument_text(command, key, fmt::format("invalid type: {}, expected a string", type_name(*found))));
    return std::optional<std::string>(found->get<std::string>());
}

tl::expected<nlohmann::json, std::string> object_argument(std::string_view command, const nlohmann::json& args,
                                                          std::string_view key) {
    auto value = member(command, args, key);
    if (!value) return tl::unexpected(std::move(value.error()));
    if (!(*value)->is_object())
        return tl::unexpected(
            invalid_argument_text(command, key, fmt::format("invalid type: {}, expected an object", type_name(**value))));
    // Returned as a copy, so the result stays valid after the request's JSON is gone.
    return **value;
}

}  // namespace zelk::ui
