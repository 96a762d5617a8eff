#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.h"

namespace zelk::core {

// The program's own version: the base of every update comparison and the text the command
// line reports.
inline constexpr std::string_view program_version = "1.0.1";

// A semantic version as SemVer 2.0.0 defines it. Identifiers are kept as written: numeric
// pre-release identifiers may be longer than any integer type.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
    bool operator==(const SemanticVersion&) const = default;
};

// Trims Unicode white space, drops every leading lower-case "v", and reads the rest as a
// strict SemVer 2.0.0 version. Fails with UpdateFailed "Version '{text}' is not valid semver:
// {fault}", the text exactly as given.
CoreResult<SemanticVersion> parse_version(std::string_view text);

// The update order: SemVer precedence, and then build metadata, which precedence ignores and
// this order does not (none is lowest; numeric identifiers below alphanumeric ones, by value
// and then by fewer digits; alphanumeric ones in ASCII order; a longer list above its prefix).
std::strong_ordering compare_versions(const SemanticVersion& left, const SemanticVersion& right);

}  // namespace zelk::core
