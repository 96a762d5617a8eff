#include "platform/folder_lock.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/result.h"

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

// flock without waiting on handle; false when another holder has it (the handle is closed
// then, as on a failure).
tl::expected<bool, IoError> lock_or_close(int handle, int mode) {
    while (::flock(handle, mode | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        ::close(handle);
        if (error == EWOULDBLOCK) return false;
        return tl::unexpected(IoError::from_errno(error));
    }
    return true;
}

// The game folder's own hold has a second part, a flock on the folder itself: shared beside
// the lock file, exclusive where the lock file is missing and the folder cannot be written,
// so that a run there (one with nothing to write, or writing only into files it may write)
// is still the only one, and a run that can make the lock file meanwhile is refused too.
tl::expected<std::optional<int>, IoError> hold_folder(const std::filesystem::path& folder, int mode) {
    const int handle = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return tl::unexpected(IoError::last_os_error().in(fmt::format("Failed to lock the folder {}", folder.string())));
    auto locked = lock_or_close(handle, mode);
    if (!locked) return tl::unexpected(locked.error().in(fmt::format("Failed to lock the folder {}", folder.string())));
    return *locked ? std::optional<int>(handle) : std::nullopt;
}

}  // namespace

tl::expected<std::optional<FolderLock>, IoError> FolderLock::try_take(const std::filesystem::path& folder,
                                                                  const char* lock_name) {
    const std::filesystem::path path = folder / lock_name;
    const bool folders_own = std::string_view(lock_name) == file_name;
    int handle = ::open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0644);
    // flock needs no write access: a lock file of another user's, or one on a read-only
    // mount, is held through a read-only descriptor. Where the folder cannot be written a
    // missing lock file is not created: the folder's own hold is then the folder alone.
    if (handle < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        const int write_error = errno;
        handle = ::open(path.c_str(), O_RDONLY | kOpenFlags);
        if (handle < 0 && errno == ENOENT) {
            if (!folders_own) return failure("create", path, IoError::from_errno(write_error));
            auto held = ZELK_TRY(hold_folder(folder, LOCK_EX));
            if (!held) return std::optional<FolderLock>{};
            return std::optional<FolderLock>(FolderLock(-1, *held));
        }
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
    auto locked = lock_or_close(handle, LOCK_EX);
    if (!locked) return failure("lock", path, locked.error());
    if (!*locked) return std::optional<FolderLock>{};
    FolderLock lock(handle);
    if (folders_own) {
        auto held = ZELK_TRY(hold_folder(folder, LOCK_SH));
        if (!held) return std::optional<FolderLock>{};
        lock.folder_handle_ = *held;
    }
    return std::optional<FolderLock>(std::move(lock));
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), folder_handle_(std::exchange(other.folder_handle_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        if (folder_handle_ >= 0) ::close(static_cast<int>(folder_handle_));
        handle_ = std::exchange(other.handle_, -1);
        folder_handle_ = std::exchange(other.folder_handle_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    if (folder_handle_ >= 0) ::close(static_cast<int>(folder_handle_));
}

}  // namespace zelk::platform
