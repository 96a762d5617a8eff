#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/json/record_fields.h"

namespace zelk::ui {

// The framework's text for an argument it refuses; `reason` says what is wrong with it.
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);

// A record inside the arguments, read from its JSON object by the record's own reader; its
// text names the fault after the argument's name. Each record taken as an argument gives
// this beside its command.
template <typename Record>
tl::expected<Record, std::string> read_argument_record(const nlohmann::json& object);

// Reads a command's arguments out of the request's JSON object by the argument record's
// field list (core::RecordFields), field by field in list order: the first field that is
// missing or of the wrong type gives the framework's text and the rest are not looked at.
// A required field must be present and not null; an optional one (a std::optional) may be
// absent or null. Keys that the record does not know are ignored.
class ArgumentReader {
public:
    ArgumentReader(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

    template <typename T>
    void required(std::string_view key, T& field) {
        if (const nlohmann::json* value = member(key, Presence::Required)) read(key, *value, field);
    }
    template <typename T>
    void optional(std::string_view key, std::optional<T>& field) {
        const nlohmann::json* value = member(key, Presence::Optional);
        if (value == nullptr || value->is_null()) return;
        T read_value{};
        read(key, *value, read_value);
        if (!error_) field = std::move(read_value);
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    enum class Presence { Required, Optional };

    // The member under key, or nullptr: an absent optional one, or after a refusal.
    const nlohmann::json* member(std::string_view key, Presence presence);
    void refuse(std::string_view key, std::string_view reason);

    void read(std::string_view key, const nlohmann::json& value, std::string& field);
    void read(std::string_view key, const nlohmann::json& value, std::uint64_t& field);
    // A record: an object, read by the record's own JSON reader, whose text becomes the reason.
    template <core::DescribedRecord Record>
    void read(std::string_view key, const nlohmann::json& value, Record& field) {
        if (!value.is_object()) return refuse_type(key, value, "an object");
        auto record = read_argument_record<Record>(value);
        if (!record) return refuse(key, record.error());
        field = std::move(*record);
    }
    void refuse_type(std::string_view key, const nlohmann::json& value, std::string_view expected);

    std::string_view command_;
    const nlohmann::json& args_;
    std::optional<std::string> error_;
};

// A key as a template argument (TextArgument<"url">).
template <std::size_t Size>
struct ArgumentKey {
    constexpr ArgumentKey(const char (&text)[Size]) { std::copy_n(text, Size, key); }  // NOLINT: written as a literal
    constexpr std::string_view view() const { return {key, Size - 1}; }
    char key[Size]{};
};

// The argument record of the many commands that take one text, required, under Key.
template <ArgumentKey Key>
struct TextArgument {
    std::string text;
};

template <typename Arguments>
tl::expected<Arguments, std::string> read_arguments(std::string_view command, const nlohmann::json& args) {
    Arguments arguments{};
    ArgumentReader reader(command, args);
    core::RecordFields<Arguments>::visit(arguments, reader);
    if (reader.error()) return tl::unexpected(*reader.error());
    return arguments;
}

}  // namespace zelk::ui

template <zelk::ui::ArgumentKey Key>
struct zelk::core::RecordFields<zelk::ui::TextArgument<Key>> {
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required(Key.view(), r.text);
    }
};
