#include "core/patcher/work_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/result.h"
#include "platform/temp_dir.h"

namespace zelk::core {
namespace {

tl::unexpected<CoreError> refused(const std::filesystem::path& folder, std::string_view why) {
    return tl::unexpected(CoreError(IoError::custom(IoError::Kind::PermissionDenied,
                                          fmt::format("Refusing the work folder {}: {}", folder.string(), why))));
}

}  // namespace

CoreResult<void> prepare_private_folder(const std::filesystem::path& folder) {
    if (folder.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(folder.parent_path(), error);
        if (error) return tl::unexpected(IoError::from_errno(error.value()));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(IoError::last_os_error());

    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return tl::unexpected(IoError::last_os_error());
    if (S_ISLNK(info.st_mode)) return refused(folder, "it is a symbolic link");
    if (!S_ISDIR(info.st_mode)) return refused(folder, "it is not a folder");
    if (info.st_uid != ::geteuid()) return refused(folder, fmt::format("it belongs to another user (uid {})", info.st_uid));
    return {};
}

CoreResult<std::filesystem::path> prepare_work_folder() {
    std::filesystem::path folder = platform::temp_dir() / "zelk_patcher";
    ZELK_TRY_VOID(prepare_private_folder(folder));
    return folder;
}

}  // namespace zelk::core
