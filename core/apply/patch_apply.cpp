/*
 * Sends a patch file to the applier for its type and later saves the archives held in the context.
 * A .zgp patch changes its archive on disk at once and adds nothing to the context, so flush_grfs
 * has nothing to write for it.
 */
#include "core/apply/patch_apply.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "core/apply/patch_type.h"
#include "core/apply/splice_apply.h"
#include "core/apply/thor_applier.h"
#include "core/apply/zelk_applier.h"

namespace zelk::core {
namespace {

constexpr std::string_view log_target = log::targets::patcher;

}  // namespace

CoreResult<void> apply_patch_file(const std::filesystem::path& path, ApplyContext& context,
                                  const formats::SplicePatch* parsed_splice) {
    // The type comes in lower case, so FIX.THOR matches "thor"; a name without an extension gives
    // an empty type and ends as an unknown format.
    const std::string type = patch_type(path);
    log::info(log_target, "Applying patch: {} (type: {})", path.string(), type);
    if (type == "zgp")
        return parsed_splice ? apply_splice_patch(*parsed_splice, context) : apply_splice_patch(path, context);
    if (type == "zelk") return apply_zelk_patch(path, context);
    if (type == "thor") return apply_thor_patch(path, context);
    if (type == "rgz" || type == "gpf") {
        log::warn(log_target, "Refused {} patch: only .zelk, .thor and .zgp are supported", type);
        return tl::unexpected(CoreError::patch_failed(
            fmt::format("'.{}' patches are not supported - rebuild this patch as .zelk, .thor or .zgp", type)));
    }
    log::warn(log_target, "Unknown patch format: {}", type);
    return tl::unexpected(CoreError::patch_failed(fmt::format("Unknown patch format: {}", type)));
}

CoreResult<void> flush_grfs(ApplyContext& context) {
    // Archives are visited in ArchivePathLess order, not the order they were opened, and those
    // saved before a failure stay saved.
    for (auto& [path, archive] : context.archives) {
        if (archive.has_pending_changes()) log::info(log_target, "Flushing patched GRF: {}", path.string());
        // save decides by itself whether anything is to be written (it may repair entries).
        ZELK_TRY_VOID(archive.save());
    }
    return {};
}

}  // namespace zelk::core
