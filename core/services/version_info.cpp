/*
 * Reads the update-check document into a VersionInfo. The text is parsed as a whole while a
 * callback watches for repeated members, and the result is then taken as an object or as an array.
 * Both forms run through one table of names and one function that checks and stores a value, so
 * they accept the same types and differ only in how a value is found.
 */
#include "core/services/version_info.h"

#include <array>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zelk::core {
namespace {

using nlohmann::json;

// The order is part of the format: the position here is the position in the array form and the
// index that take_member works with.
constexpr std::array<std::string_view, 4> member_names{"version", "download_url", "changelog", "required"};

tl::expected<void, std::string> take_member(VersionInfo& info, std::size_t index, const json& value) {
    const std::string_view name = member_names[index];
    // Index 3 is the one boolean. It must be handled before the string targets below, which have
    // only three places.
    if (index == 3) {
        if (!value.is_boolean()) return tl::unexpected(fmt::format("invalid type for `{}`: expected a boolean", name));
        info.required = value.get<bool>();
        return {};
    }
    if (!value.is_string()) return tl::unexpected(fmt::format("invalid type for `{}`: expected a string", name));
    // Must stay in the order of member_names, or a value would land in the wrong field.
    std::string* targets[] = {&info.version, &info.download_url, &info.changelog};
    *targets[index] = value.get<std::string>();
    return {};
}

tl::expected<VersionInfo, std::string> from_object(const json& object) {
    VersionInfo info;
    for (std::size_t index = 0; index < member_names.size(); ++index) {
        const auto found = object.find(std::string(member_names[index]));
        // Members are looked up in table order, so an empty object reports only the missing
        // `version`.
        if (found == object.end()) return tl::unexpected(fmt::format("missing field `{}`", member_names[index]));
        auto taken = take_member(info, index, *found);
        if (!taken) return tl::unexpected(taken.error());
    }
    return info;
}

tl::expected<VersionInfo, std::string> from_array(const json& array) {
    // Must come before the loop, which indexes the array without a check of its own.
    if (array.size() != member_names.size()) {
        return tl::unexpected(fmt::format("invalid length {}, expected an array of 4 elements", array.size()));
    }
    VersionInfo info;
    for (std::size_t index = 0; index < member_names.size(); ++index) {
        auto taken = take_member(info, index, array[index]);
        if (!taken) return tl::unexpected(taken.error());
    }
    return info;
}

}  // namespace

tl::expected<VersionInfo, std::string> parse_version_info(std::string_view text) {
    // The reader keeps the last of two equal keys; the callback sees each key of the top-level
    // object (depth 1) as it is read, so a known member given twice is caught here.
    std::set<std::string> seen;
    // Holds the first repeated member; later ones do not replace it.
    std::optional<std::string> duplicate;
    const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1) {
            const std::string& key = parsed.get_ref<const std::string&>();
            // Only the four known names count, so an unknown member may appear twice.
            const bool known = std::ranges::find(member_names, key) != member_names.end();
            if (known && !seen.insert(key).second && !duplicate) duplicate = key;
        }
        // True keeps the parsed value; false would drop it from the document.
        return true;
    };
    json document;
    try {
        document = json::parse(text.begin(), text.end(), watch);
    } catch (const json::exception& error) {
        return tl::unexpected(std::string(error.what()));
    }
    // Looked at only after the whole text has been parsed, so malformed JSON is reported as such
    // even when it also repeats a member.
    if (duplicate) return tl::unexpected(fmt::format("duplicate field `{}`", *duplicate));
    if (document.is_object()) return from_object(document);
    if (document.is_array()) return from_array(document);
    return tl::unexpected(std::string("invalid type: expected an object or an array of 4 elements"));
}

}  // namespace zelk::core
