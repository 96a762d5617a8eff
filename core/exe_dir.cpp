/*
 * Cuts the file name off the running program's path.
 */
#include "core/exe_dir.h"

#include "base/result.h"
#include "platform/exe_path.h"

namespace zelk::core {

CoreResult<std::filesystem::path> exe_dir() {
    auto path = ZELK_TRY(platform::exe_path());
    // A root such as "/" is its own parent, so has_parent_path() alone would accept it.
    if (!path.has_parent_path() || path.parent_path() == path)
        return tl::unexpected(IoError::custom(IoError::Kind::NotFound, "Failed to get executable directory"));
    return path.parent_path();
}

}  // namespace zelk::core
