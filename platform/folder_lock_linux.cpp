#include "platform/folder_lock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zelk::platform {

tl::expected<std::optional<FolderLock>, IoError> FolderLock::try_take(const std::filesystem::path& folder,
                                                                  const char* lock_name) {
    const std::filesystem::path path = folder / lock_name;
    // Never through a planted link; close-on-exec so that a started game does not inherit
    // the hold and keep the folder locked after the patcher ended.
    const int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (handle < 0) return tl::unexpected(IoError::last_os_error());
    // flock belongs to the open file, so a second hold inside the same process conflicts
    // too (an fcntl lock would not).
    while (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        ::close(handle);
        if (error == EWOULDBLOCK) return std::optional<FolderLock>{};
        return tl::unexpected(IoError::from_errno(error));
    }
    return std::optional<FolderLock>(FolderLock(handle));
}

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace zelk::platform
