#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::core {

// One line of the operator's patch list.
struct PatchEntry {
    // The name on every mirror, in the work folder and in the applied record.
    std::string file_name;
    // The expected SHA-256 as written; its form is only judged when it is compared.
    std::optional<std::string> checksum;
    // The declared size in bytes; absent when missing or not a number.
    std::optional<std::uint64_t> size;

    bool operator==(const PatchEntry&) const = default;
};

// The entries of a patch list in line order, after a leading UTF-8 byte-order mark. Lines are trimmed of Unicode White_Space,
// blank lines and lines starting with "#" are skipped, fields are split at runs of
// White_Space and a fourth field onwards is ignored. Never fails.
std::vector<PatchEntry> parse_patch_list(std::string_view text);

// A decimal size of at most 2^64 - 1 with an optional leading "+"; nullopt otherwise.
std::optional<std::uint64_t> parse_patch_size(std::string_view field);

// True when the name stays inside the folder it is joined to: no leading "/" or "\",
// no drive prefix and no ".." component (either slash separates components).
bool is_usable_patch_name(std::string_view name);

}  // namespace zelk::core
