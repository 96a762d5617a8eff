/*
 * Converts a Config to JSON by recursion over the field lists. `to_json` gives a record to
 * `RecordFields<T>::visit` with an `ObjectBuilder`, which calls `to_json` again for each member
 * and stores the result under its key.
 */
#include "core/config/config_json.h"

#include <nlohmann/json.hpp>

#include "core/config/config_fields.h"

namespace zelk::core {
namespace {

using Json = nlohmann::ordered_json;

// Declared ahead because `ObjectBuilder` calls both before their definitions.
template <typename T>
Json to_json(const T& value);
template <typename T>
Json to_json(const std::optional<T>& value);

struct ObjectBuilder : EveryFieldAlike<ObjectBuilder> {
    explicit ObjectBuilder(Json& target) : object(target) {}

    template <typename T>
    void field(std::string_view key, const T& value) {
        // ordered_json keeps insertion order, so the keys come out in field order.
        object[std::string(key)] = to_json(value);
    }

    Json& object;
};

template <typename T>
Json to_json(const T& value) {
    if constexpr (ConfigRecord<T>) {
        Json object = Json::object();
        ObjectBuilder builder(object);
        RecordFields<T>::visit(value, builder);
        return object;
    } else if constexpr (IsVector<T>::value) {
        Json array = Json::array();
        for (const auto& item : value) array.push_back(to_json(item));
        return array;
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        Json object = Json::object();
        for (const auto& [key, text] : value) object[key] = text;
        return object;
    } else {
        return Json(value);
    }
}

// Chosen over the general template because it is the more specialized one; otherwise an optional
// would land in the plain-value branch.
template <typename T>
Json to_json(const std::optional<T>& value) {
    return value ? to_json(*value) : Json(nullptr);
}

}  // namespace

std::string serialize_config_json(const Config& config) {
    // Texts come from a UTF-8 file; should one not be valid UTF-8, its bad bytes become
    // U+FFFD rather than failing the whole answer.
    return to_json(config).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelk::core
