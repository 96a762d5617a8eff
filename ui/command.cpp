#include "ui/command.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace zelk::ui {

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

// Success without a value: the text is valid JSON, so the page's promise resolves with null.
CommandAnswer null_answer() { return std::string("null"); }

std::string unknown_command_text(std::string_view name) { return fmt::format("command {} not found", name); }

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

const nlohmann::json* ArgumentReader::member(std::string_view key, Presence presence) {
    if (error_) return nullptr;
    if (!args_.is_object()) {
        refuse(key, "arguments are not an object");
        return nullptr;
    }
    auto found = args_.find(key);
    if (found != args_.end()) return &*found;
    if (presence == Presence::Required) refuse(key, fmt::format("command {} missing required key {}", command_, key));
    return nullptr;
}

void ArgumentReader::refuse(std::string_view key, std::string_view reason) {
    error_ = invalid_argument_text(command_, key, reason);
}

void ArgumentReader::refuse_type(std::string_view key, const nlohmann::json& value, std::string_view expected) {
    refuse(key, fmt::format("invalid type: {}, expected {}", value.type_name(), expected));
}

void ArgumentReader::read(std::string_view key, const nlohmann::json& value, std::string& field) {
    if (!value.is_string()) return refuse_type(key, value, "a string");
    field = value.get<std::string>();
}

void ArgumentReader::read(std::string_view key, const nlohmann::json& value, std::uint64_t& field) {
    if (!value.is_number_unsigned()) return refuse(key, "expected an unsigned number");
    field = value.get<std::uint64_t>();
}

}  // namespace zelk::ui
