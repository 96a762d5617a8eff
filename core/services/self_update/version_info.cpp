#include "core/services/self_update/version_info.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/json_document.h"

namespace zelk::core {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> member_names{"version", "download_url", "changelog", "required"};

tl::expected<void, std::string> take_member(VersionInfo& info, std::size_t index, const json& value) {
    const std::string_view name = member_names[index];
    if (index == 3) {
        if (!value.is_boolean()) return tl::unexpected(fmt::format("invalid type for `{}`: expected a boolean", name));
        info.required = value.get<bool>();
        return {};
    }
    if (!value.is_string()) return tl::unexpected(fmt::format("invalid type for `{}`: expected a string", name));
    std::string* targets[] = {&info.version, &info.download_url, &info.changelog};
    *targets[index] = value.get<std::string>();
    return {};
}

tl::expected<VersionInfo, std::string> from_object(const json& object) {
    VersionInfo info;
    for (std::size_t index = 0; index < member_names.size(); ++index) {
        const auto found = object.find(std::string(member_names[index]));
        if (found == object.end()) return tl::unexpected(fmt::format("missing field `{}`", member_names[index]));
        auto taken = take_member(info, index, *found);
        if (!taken) return tl::unexpected(taken.error());
    }
    return info;
}

tl::expected<VersionInfo, std::string> from_array(const json& array) {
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
    // Read like every other server document: a key given twice in the document's own object
    // is refused, and faults are named by kind and place without quoting the body.
    auto parsed = parse_json_document(text, DuplicateKeys::Refuse);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    const json& document = *parsed;
    if (document.is_object()) return from_object(document);
    if (document.is_array()) return from_array(document);
    return tl::unexpected(std::string("invalid type: expected an object or an array of 4 elements"));
}

}  // namespace zelk::core
