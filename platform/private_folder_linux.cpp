/*
 * Creates the folder first and inspects the path afterwards, so a folder just made and one already
 * there pass the same checks.
 */
#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace zelk::platform {
namespace {

tl::unexpected<IoError> refused(const std::filesystem::path& folder, std::string_view role, std::string_view why) {
    return tl::unexpected(IoError::custom(IoError::Kind::PermissionDenied,
                                          fmt::format("Refusing the {} {}: {}", role, folder.string(), why)));
}

}  // namespace

tl::expected<void, IoError> prepare_private_folder(const std::filesystem::path& folder, std::string_view role) {
    if (folder.has_parent_path()) {
        std::error_code error;
        // These parents get the default mode under the umask; 0700 applies to the last folder
        // only.
        std::filesystem::create_directories(folder.parent_path(), error);
        if (error) return tl::unexpected(IoError::from_errno(error.value()));
    }
    // EEXIST covers anything at the path, files and links included, so the checks below decide.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(IoError::last_os_error());

    struct stat info {};
    // lstat describes a link itself; stat would follow it and the link check could never match.
    if (::lstat(folder.c_str(), &info) != 0) return tl::unexpected(IoError::last_os_error());
    if (S_ISLNK(info.st_mode)) return refused(folder, role, "it is a symbolic link");
    if (!S_ISDIR(info.st_mode)) return refused(folder, role, "it is not a folder");
    if (info.st_uid != ::geteuid())
        return refused(folder, role, fmt::format("it belongs to another user (uid {})", info.st_uid));
    return {};
}

}  // namespace zelk::platform
