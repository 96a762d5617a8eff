/*
 * Tells files apart by the device and inode that stat reports after following links.
 */
#include "platform/file_identity.h"

#include <cerrno>

#include <sys/stat.h>

namespace zelk::platform {

tl::expected<std::optional<FileIdentity>, IoError> file_identity(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // ENOTDIR means a file stands where the path needs a folder; a dangling link gives ENOENT.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return tl::unexpected(IoError::last_os_error());
    }
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace zelk::platform
