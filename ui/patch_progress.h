#pragma once

#include <cstdint>
#include <string>

#include "core/json/record_fields.h"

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

template <>
struct zelk::core::RecordFields<zelk::ui::PatchProgress> {
    ZELK_RECORD_NAME(PatchProgress);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("current", r.current);
        v.required("total", r.total);
        v.required("filename", r.filename);
        v.required("bytes_downloaded", r.bytes_downloaded);
        v.required("bytes_total", r.bytes_total);
        v.required("status", r.status);
    }
};
