/*
 * Turns JSON text into a parsed document or an error text, then reads typed members out of it. A
 * caller parses first with parse_json_document, looks a member up with find_member, and hands the
 * resulting pointer, null for a missing member, to one of the typed readers. These judge presence,
 * null and type the same way and build their error texts from the member's name and the kind of
 * value found. The parser's exceptions are caught here and come back as the error half of an
 * expected. No state is kept between calls.
 */
#include "core/services/json_document.h"

#include <cstdint>
#include <limits>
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

tl::expected<nlohmann::json, std::string> parse_json_document(std::string_view text, DuplicateKeys duplicates,
                                                              std::string_view record_list) {
    // The containers being read, innermost last. A record object refuses a repeated key; the
    // record list's array makes its objects records. Other objects are inside ignored members.
    struct Open {
        // key is the latest key read in an object. keys collects names in record objects alone,
        // until the first duplicate is found.
        bool is_array = false;
        bool records = false;
        std::string key;
        std::set<std::string> keys;
    };
    std::vector<Open> open;
    std::optional<std::string> duplicate;
    auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            // The outermost object is a record because nothing is open yet; later ones are records
            // when they sit directly in a marked array. With record_list "data",
            // {"data":[{"id":1,"id":2}]} marks the root, then the array, then the inner object,
            // whose second "id" is the duplicate.
            open.push_back({false, open.empty() || (open.back().is_array && open.back().records), {}, {}});
        } else if (event == Event::array_start) {
            // One open container means the array is a direct member of the root, so an array under
            // the same key deeper down is not the list. The empty check keeps a member with an
            // empty key from matching an absent record_list.
            const bool list =
                open.size() == 1 && !open[0].is_array && !record_list.empty() && open[0].key == record_list;
            open.push_back({true, list, {}, {}});
        } else if (event == Event::object_end || event == Event::array_end) {
            // Makes the enclosing container the innermost again, so the keys that follow are
            // counted against the right object.
            open.pop_back();
        } else if (event == Event::key) {
            // A key can come only inside an object, so the stack is not empty here. The key is
            // stored for ignored objects too, but inserted into the set for records alone, and
            // later duplicates do not replace the first.
            Open& object = open.back();
            object.key = parsed.get<std::string>();
            if (object.records && !duplicate && !object.keys.insert(object.key).second) duplicate = object.key;
        }
        // True keeps the value in the result. A duplicate does not stop the reading; it is judged
        // once the parse has ended.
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

// Relies on how the parser stores numbers: 7 is unsigned and returned, -3 is signed and gives
// nullopt, 7.0 is floating point and gives nullopt.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // The reader keeps "-0" as a signed integer; it is still the integer 0.
    if (value.is_number_integer() && value.get<std::int64_t>() == 0) return 0;
    return std::nullopt;
}

// The views point at string literals, so they outlive the value. The signed case tests the sign
// because "-0" is stored as signed yet is named "integer".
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

namespace {

std::string missing_text(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string type_text(const nlohmann::json& value, std::string_view name, std::string_view expected) {
    return fmt::format("invalid type for `{}`: {}, expected {}", name, json_type_text(value), expected);
}

}  // namespace

// The pointer leads into the given object and holds as long as that object lives unchanged. The
// library's find gives end() for a value that is no object, so that too yields nullptr.
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view name) {
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

tl::expected<std::string, std::string> required_text(const nlohmann::json* value, std::string_view name) {
    if (!value) return tl::unexpected(missing_text(name));
    if (!value->is_string()) return tl::unexpected(type_text(*value, name, "a string"));
    return value->get<std::string>();
}

tl::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json* value,
                                                                    std::string_view name) {
    // Missing and null both become an empty optional. Anything else goes through required_text, so
    // a wrong type gets the same error text there.
    if (!value || value->is_null()) return std::optional<std::string>{};
    return required_text(value, name);
}

tl::expected<bool, std::string> required_boolean(const nlohmann::json* value, std::string_view name) {
    if (!value) return tl::unexpected(missing_text(name));
    if (!value->is_boolean()) return tl::unexpected(type_text(*value, name, "a boolean"));
    return value->get<bool>();
}

tl::expected<std::optional<std::int32_t>, std::string> optional_int32(const nlohmann::json* value,
                                                                      std::string_view name) {
    constexpr std::string_view expected = "a signed 32-bit integer";
    if (!value || value->is_null()) return std::optional<std::int32_t>{};
    // Integers beyond 64 bits arrive as floating point numbers and fail as those.
    if (!value->is_number_integer()) return tl::unexpected(type_text(*value, name, expected));
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    // Unsigned values are compared as unsigned: 18446744073709551615 read as a signed 64-bit
    // number would be -1 and pass the range test. 2147483648 fails here, while -2147483648 takes
    // the signed branch and fits.
    const bool fits = value->is_number_unsigned() ? value->get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                                                  : value->get<std::int64_t>() >= low && value->get<std::int64_t>() <= high;
    if (!fits) return tl::unexpected(fmt::format("invalid value for `{}`: integer out of range, expected {}", name, expected));
    return std::optional<std::int32_t>(static_cast<std::int32_t>(value->get<std::int64_t>()));
}

// A negative number counts as a wrong type, not as out of range: -5 reads "negative integer,
// expected an unsigned 64-bit integer".
tl::expected<std::uint64_t, std::string> required_uint64(const nlohmann::json* value, std::string_view name) {
    if (!value) return tl::unexpected(missing_text(name));
    std::optional<std::uint64_t> number = non_negative_integer(*value);
    if (!number) return tl::unexpected(type_text(*value, name, "an unsigned 64-bit integer"));
    return *number;
}

}  // namespace zelk::core
