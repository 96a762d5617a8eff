#include "platform/private_folder.h"

#include <system_error>

#include <fmt/format.h>

#include "base/utf8_path.h"
#include "platform/win32_support.h"

namespace zelk::platform {
namespace {

tl::unexpected<IoError> refused(const std::filesystem::path& folder, std::string_view role, std::string_view why) {
    return tl::unexpected(IoError::custom(IoError::Kind::PermissionDenied,
                                          fmt::format("Refusing the {} {}: {}", role, utf8_from_path(folder), why)));
}

}  // namespace

// The folders this is used for are under the user's own profile, whose access list keeps
// other users out, so ownership is not checked here; links and files in the way are.
tl::expected<void, IoError> prepare_private_folder(const std::filesystem::path& folder, std::string_view role) {
    if (folder.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(folder.parent_path(), error);
        if (error) return tl::unexpected(IoError::from_errno(error.value()));
    }
    if (!::CreateDirectoryW(win32::system_path(folder).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return tl::unexpected(win32::last_error());
    const DWORD attributes = ::GetFileAttributesW(win32::system_path(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return tl::unexpected(win32::last_error());
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return refused(folder, role, "it is a symbolic link");
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return refused(folder, role, "it is not a folder");
    return {};
}

}  // namespace zelk::platform
