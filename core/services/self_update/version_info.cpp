#include "core/services/self_update/version_info.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/json_document.h"
#include "core/json/record_json.h"

namespace zelk::core {
namespace {

// This document's own words for its faults, which name no type of the value found.
std::string fault_text(const RecordFault& fault) {
    if (fault.kind == RecordFault::Kind::InvalidType) {
        if (fault.key.empty()) return "invalid type: expected an object or an array of 4 elements";
        return fmt::format("invalid type for `{}`: expected {}", fault.key, expected_text(fault.expected));
    }
    return record_fault_text(fault, {});
}

}  // namespace

tl::expected<VersionInfo, std::string> parse_version_info(std::string_view text) {
    // Read like every other server document: a key given twice in the document's own object
    // is refused, and faults are named by kind and place without quoting the body.
    auto parsed = parse_json_document(text, DuplicateKeys::Refuse);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    auto info = read_record_json<VersionInfo>(*parsed, RecordForm::ObjectOrTuple);
    if (!info) return tl::unexpected(fault_text(info.error()));
    return std::move(*info);
}

}  // namespace zelk::core
