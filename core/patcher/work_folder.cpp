/*
 * Hands out the download folder's path only after the platform call has prepared it; a failure to
 * find the temporary folder or to prepare this one is returned instead.
 */
#include "core/patcher/work_folder.h"

#include "base/result.h"
#include "platform/private_folder.h"
#include "platform/temp_dir.h"

namespace zelk::core {

CoreResult<void> prepare_private_folder(const std::filesystem::path& folder) {
    ZELK_TRY_VOID(platform::prepare_private_folder(folder, "work folder"));
    return {};
}

CoreResult<std::filesystem::path> prepare_work_folder() {
    std::filesystem::path folder = ZELK_TRY(platform::temp_dir()) / "zelk_patcher";
    ZELK_TRY_VOID(prepare_private_folder(folder));
    return folder;
}

}  // namespace zelk::core
