/*
 * Resolves the /proc/self/exe link to find the running program, returning a failure as an IoError
 * rather than throwing.
 */
#include "platform/exe_path.h"

namespace zelk::platform {

tl::expected<std::filesystem::path, IoError> system_exe_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return tl::unexpected(IoError::from_errno(error.value()));
    return path;
}

}  // namespace zelk::platform
