#include "core/services/json_document.h"

#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace zelk::core {

namespace {

// The library's own text without its id prefix, cut before the part that quotes the input
// ("; last read: '...'" of a syntax error, " parsing '...'" of a number overflow).
std::string fault_text(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with('[')) {
        const std::size_t end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    for (std::string_view quoting : {"; last read: ", " parsing '"}) {
        const std::size_t start = text.find(quoting);
        if (start != std::string_view::npos) text = text.substr(0, start);
    }
    return std::string(text);
}

}  // namespace

tl::expected<nlohmann::json, std::string> parse_json_document(std::string_view text, DuplicateKeys duplicates) {
    // The keys seen so far in each object being read, innermost last.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            open_objects.emplace_back();
        } else if (event == Event::object_end) {
            open_objects.pop_back();
        } else if (event == Event::key && !duplicate) {
            std::string name = parsed.get<std::string>();
            if (!open_objects.back().insert(name).second) duplicate = std::move(name);
        }
        return true;
    };
    try {
        nlohmann::json value = duplicates == DuplicateKeys::Refuse
                                   ? nlohmann::json::parse(text.begin(), text.end(), watch)
                                   : nlohmann::json::parse(text.begin(), text.end());
        if (duplicate) return tl::unexpected(fmt::format("duplicate field `{}`", *duplicate));
        return value;
    } catch (const nlohmann::json::exception& error) {
        // A duplicate found before the syntax fault is the first fault of the document.
        if (duplicate) return tl::unexpected(fmt::format("duplicate field `{}`", *duplicate));
        return tl::unexpected(fault_text(error));
    }
}

std::string_view json_type_text(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>() < 0 ? "negative integer" : "integer";
    case nlohmann::json::value_t::number_float: return "floating point number";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::array: return "array";
    default: return "value";
    }
}

}  // namespace zelk::core
