#include "platform/folder_lock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zelk::platform {
namespace {

// Never through a planted link; close-on-exec so that a started game does not inherit the
// hold and keep the folder locked after the patcher ended; never waiting on a fifo.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

tl::unexpected<IoError> failure(std::string_view step, const std::filesystem::path& path, IoError error) {
    return tl::unexpected(error.in(fmt::format("Failed to {} the lock file {}", step, path.string())));
}

IoError not_a_file(bool folder) {
    return folder ? IoError::custom(IoError::Kind::IsADirectory, "it is a folder, not a lock file")
                  : IoError::custom(IoError::Kind::InvalidInput, "it is not a regular file");
}

}  // namespace

tl::expected<std::optional<FolderLock>, IoError> FolderLock::try_take(const std::filesystem::path& folder,
                                                                  const char* lock_name) {
    const std::filesystem::path path = folder / lock_name;
    int handle = ::open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0644);
    // flock needs no write access: a lock file of another user's, or one on a read-only
    // mount, is held through a read-only descriptor. Where the folder cannot be written a
    // missing lock file is not created.
    if (handle < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        const int write_error = errno;
        handle = ::open(path.c_str(), O_RDONLY | kOpenFlags);
        if (handle < 0 && errno == ENOENT) return failure("create", path, IoError::from_errno(write_error));
    }
    if (handle < 0) {
        if (errno == ELOOP)
            return failure("open", path, IoError::custom(IoError::Kind::InvalidInput, "it is a link, not a lock file"));
        if (errno == EISDIR) return failure("open", path, not_a_file(true));
        return failure("open", path, IoError::last_os_error());
    }
    // A folder or a fifo opens read-only as well, and flock would hold it.
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
        const IoError error = IoError::last_os_error();
        ::close(handle);
        return failure("open", path, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(handle);
        return failure("open", path, not_a_file(S_ISDIR(info.st_mode)));
    }
    // flock belongs to the open file, so a second hold inside the same process conflicts
    // too (an fcntl lock would not).
    while (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        ::close(handle);
        if (error == EWOULDBLOCK) return std::optional<FolderLock>{};
        return failure("lock", path, IoError::from_errno(error));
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
