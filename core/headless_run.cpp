#include "core/headless_run.h"

#include "base/log.h"

namespace zelk::core {
namespace {

constexpr std::string_view kTarget = "zelk_patcher";

}  // namespace

// Until the patch process lands this run only decides whether a manual patch is allowed;
// everything past that decision fails honestly instead of pretending to patch.
CoreResult<void> run_headless(Config config, std::optional<std::filesystem::path> manual_patch) {
    if (manual_patch) {
        log::info(kTarget, "Applying manual patch: {}", manual_patch->string());
        if (!config.patcher.allow_manual_patch) return tl::unexpected(CoreError::patch_failed("Manual patching is disabled"));
    } else {
        log::info(kTarget, "Starting full patch process");
    }
    return tl::unexpected(CoreError::patch_failed("the full patch process is not built yet"));
}

}  // namespace zelk::core
