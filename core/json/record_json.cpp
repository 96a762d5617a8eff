#include "core/json/record_json.h"

#include <fmt/format.h>

#include "core/json/json_document.h"

namespace zelk::core {

std::string expected_text(const JsonExpectation& expected) {
    switch (expected.type) {
    case JsonExpectation::Type::Text: return "a string";
    case JsonExpectation::Type::Boolean: return "a boolean";
    case JsonExpectation::Type::Integer:
        return fmt::format("{} {}-bit integer", expected.is_signed ? "a signed" : "an unsigned", expected.bits);
    case JsonExpectation::Type::List: return "an array";
    case JsonExpectation::Type::Record:
    case JsonExpectation::Type::Map: return "an object";
    }
    return "a value";
}

std::string missing_field_text(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field_text(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string record_fault_text(const RecordFault& fault, std::string_view document) {
    switch (fault.kind) {
    case RecordFault::Kind::Missing: return missing_field_text(fault.key);
    case RecordFault::Kind::Duplicate: return duplicate_field_text(fault.key);
    case RecordFault::Kind::InvalidLength:
        return fmt::format("invalid length {}, expected an array of {} elements", fault.length, fault.wanted);
    case RecordFault::Kind::OutOfRange:
        return fmt::format("invalid value for `{}`: integer out of range, expected {}", fault.key,
                           expected_text(fault.expected));
    case RecordFault::Kind::InvalidType: break;
    }
    const std::string_view found = json_type_text(fault.found);
    if (fault.key.empty()) return fmt::format("invalid type: {}, expected {}", found, document);
    if (fault.item)
        return fmt::format("invalid type for an item of `{}`: {}, expected {}", fault.key, found,
                           expected_text(fault.expected));
    return fmt::format("invalid type for `{}`: {}, expected {}", fault.key, found, expected_text(fault.expected));
}

namespace record_json_detail {

bool Reader::fail(RecordFault::Kind kind, std::string_view key, std::optional<std::size_t> item,
                  JsonExpectation expected, const nlohmann::json* found) {
    RecordFault& recorded = fault.emplace();
    recorded.kind = kind;
    recorded.key = std::string(key);
    recorded.item = item;
    recorded.expected = expected;
    if (found) {
        if (found->is_string())
            recorded.found = "";
        else if (found->is_array())
            recorded.found = nlohmann::json::array();
        else if (found->is_object())
            recorded.found = nlohmann::json::object();
        else
            recorded.found = *found;
    }
    return false;
}

}  // namespace record_json_detail

}  // namespace zelk::core
