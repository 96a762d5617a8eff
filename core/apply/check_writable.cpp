/*
 * Turns the result of a write-access probe into a patch error worded for the player, keeping a
 * locked file apart from other failures.
 */
#include "core/apply/check_writable.h"

#include <fmt/format.h>

#include "platform/write_probe.h"

namespace zelk::core {

CoreResult<void> check_writable(const std::filesystem::path& path) {
    auto probed = platform::probe_write_access(path);
    if (probed) return {};
    if (probed.error().reason == platform::WriteRefusal::Reason::Locked) {
        // A path ending in a separator has no file name, so the whole path is shown instead.
        auto name = path.filename().empty() ? path : path.filename();
        return tl::unexpected(CoreError::patch_failed(fmt::format(
            "{} is locked by another program. Close Ragnarok (and any GRF editor) before patching.", name.string())));
    }
    return tl::unexpected(CoreError::patch_failed(
        fmt::format("Cannot open {} for writing: {}", path.string(), probed.error().error.to_string())));
}

}  // namespace zelk::core
