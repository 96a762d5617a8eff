/*
 * Rejects patch entry names that an archive's file table or the file system would cut short. Both
 * public checks share one NUL search and differ in the wording of the error; the file table check
 * also refuses an empty name.
 */
#include "core/apply/entry_name_check.h"

#include <fmt/format.h>

namespace zelk::core {

namespace {

// The name with each NUL shown as \0, so the message itself stays one readable text.
std::string shown(std::string_view name) {
    std::string out;
    for (char c : name) {
        // A three-byte name of a, NUL and b is shown as the four characters a\0b.
        if (c == '\0')
            out += "\\0";
        else
            out.push_back(c);
    }
    return out;
}

CoreResult<void> check_nul(std::string_view name, std::string_view what, std::string_view holder) {
    if (name.find('\0') == std::string_view::npos) return {};
    return tl::unexpected(CoreError::patch_failed(
        fmt::format("{} '{}' contains a NUL character, which {} cannot hold", what, shown(name), holder)));
}

}  // namespace

CoreResult<void> check_grf_entry_name(std::string_view name, std::string_view format) {
    if (name.empty())
        return tl::unexpected(CoreError::patch_failed(
            fmt::format("{} patch has an entry with an empty name, which a GRF file table cannot hold", format)));
    return check_nul(name, fmt::format("{} entry name", format), "a GRF file table");
}

CoreResult<void> check_path_name(std::string_view name, std::string_view what) {
    return check_nul(name, what, "a file name");
}

}  // namespace zelk::core
