#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/record_fields.h"
#include "core/verifier/file_manifest.h"

namespace zelk::core {

// The answer of a verification run. `verified` plus the lengths of both lists always
// equals `total_files`; the lists hold the manifest's own path texts, in manifest order.
struct VerificationResult {
    std::uint64_t total_files = 0;
    std::uint64_t verified = 0;
    std::vector<std::string> corrupted;
    std::vector<std::string> missing;

    bool operator==(const VerificationResult&) const = default;
};

template <>
struct RecordFields<VerificationResult> {
    ZELK_RECORD_NAME(VerificationResult);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("total_files", r.total_files);
        v.required("verified", r.verified);
        v.required("corrupted", r.corrupted);
        v.required("missing", r.missing);
    }
};

// True when the path, ASCII letters made lower-case, ends in ".grf". GRF archives are
// patched in place, so their digests cannot match a manifest made before patching.
bool is_grf_entry(std::string_view path);

// True when a manifest path would reach outside the game folder once joined to it: an
// absolute or root-relative path, a drive prefix, or a ".." component ("/" and "\" both
// separate components, as they do on the players' systems).
bool path_leaves_game_folder(std::string_view path);

// Checks the manifest's entries under the game folder, one file at a time, and logs the
// run's lines (target zelk_core::verifier). GRF entries are left out. A file that cannot
// be reached counts as missing; one that cannot be opened or read, whose digest differs,
// or whose path leaves the game folder (never opened) counts as corrupted. Never fails.
VerificationResult check_installed_files(const std::filesystem::path& game_folder,
                                         const std::vector<FileEntry>& entries);

}  // namespace zelk::core
