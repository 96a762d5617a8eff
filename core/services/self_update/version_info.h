#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/json/record_fields.h"

namespace zelk::core {

// The operator's update-check document.
struct VersionInfo {
    std::string version;       // the newest version, as written (blanks and a leading "v" kept)
    std::string download_url;  // only written to the log
    std::string changelog;
    bool required = false;
    bool operator==(const VersionInfo&) const = default;
};

template <>
struct RecordFields<VersionInfo> {
    ZELK_RECORD_NAME(VersionInfo);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("version", r.version);
        v.required("download_url", r.download_url);
        v.required("changelog", r.changelog);
        v.required("required", r.required);
    }
};

// One JSON value and nothing but white space after it: an object with all four members
// (others ignored, any key of it given twice refused) or an array of the four values in
// that order. Fails with a description of the fault that never quotes the text.
tl::expected<VersionInfo, std::string> parse_version_info(std::string_view text);

}  // namespace zelk::core
