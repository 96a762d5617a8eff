#pragma once

#include <cstdint>
#include <string>

namespace zelk::ui {

// The progress record of a window patch run; the field order is the order of the JSON keys.
struct PatchProgress {
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::string filename;
    std::uint64_t bytes_downloaded = 0;
    std::uint64_t bytes_total = 0;
    std::string status = "Idle";
    bool operator==(const PatchProgress&) const = default;
};

// The record's JSON text: current, total, filename, bytes_downloaded, bytes_total, status.
std::string serialize_patch_progress(const PatchProgress& progress);

}  // namespace zelk::ui
