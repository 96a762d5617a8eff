#include "platform/folder_lock.h"

#include <utility>

#include <fmt/format.h>

#include "platform/win32_support.h"

namespace zelk::platform {
namespace {

using win32::from_slot;

tl::unexpected<IoError> failure(std::string_view step, const std::filesystem::path& path, const IoError& error) {
    return tl::unexpected(
        error.in(fmt::format("Failed to {} the lock file {}", step, win32::utf8_from_wide(path.native()))));
}

}  // namespace

tl::expected<std::optional<FolderLock>, IoError> FolderLock::try_take(const std::filesystem::path& folder,
                                                                  const char* lock_name) {
    const std::filesystem::path path = folder / lock_name;
    // The reparse point itself is opened, never what it points to, and then refused, as
    // O_NOFOLLOW refuses a link on Linux. The handle is not inherited (open_file), so a
    // started game does not keep the folder locked after the patcher ended.
    constexpr DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    auto opened = win32::open_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, flags);
    // LockFileEx needs read or write access, not both: a lock file that this user may only
    // read, or one on write-protected media, is held through a read-only handle. Where the
    // folder cannot be written a missing lock file is not created.
    if (!opened && opened.error().os_code() &&
        (*opened.error().os_code() == ERROR_ACCESS_DENIED || *opened.error().os_code() == ERROR_WRITE_PROTECT)) {
        const IoError write_error = opened.error();
        opened = win32::open_file(path, GENERIC_READ, OPEN_EXISTING, flags);
        if (!opened && opened.error().os_code() == std::optional<int>(ERROR_FILE_NOT_FOUND))
            return failure("create", path, write_error);
    }
    if (!opened) return failure("open", path, opened.error());
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(opened->get(), &information)) return failure("open", path, win32::last_error());
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return failure("open", path, IoError::custom(IoError::Kind::InvalidInput, "it is a link, not a lock file"));
    // Locks belong to the handle, so a second hold inside the same process conflicts too.
    OVERLAPPED overlapped = win32::at_far_byte();
    if (!::LockFileEx(opened->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::optional<FolderLock>{};
        return failure("lock", path, win32::error_from_code(code));
    }
    return std::optional<FolderLock>(FolderLock(win32::to_slot(opened->release())));
}

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(from_slot(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

// Closing the handle releases its lock; the system does the same for a killed process.
FolderLock::~FolderLock() {
    if (handle_ != -1) ::CloseHandle(from_slot(handle_));
}

}  // namespace zelk::platform
