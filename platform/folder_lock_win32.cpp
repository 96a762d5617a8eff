#include "platform/folder_lock.h"

#include <utility>

#include <fmt/format.h>

#include "platform/win32_support.h"

namespace zelk::platform {
namespace {

using win32::from_slot;

}  // namespace

tl::expected<std::optional<FolderLock>, IoError> FolderLock::try_take(const std::filesystem::path& folder,
                                                                  const char* lock_name) {
    const std::filesystem::path path = folder / lock_name;
    // The reparse point itself is opened, never what it points to, and then refused, as
    // O_NOFOLLOW refuses a link on Linux. The handle is not inherited (open_file), so a
    // started game does not keep the folder locked after the patcher ended.
    auto opened = win32::open_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!opened) return tl::unexpected(opened.error());
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(opened->get(), &information)) return tl::unexpected(win32::last_error());
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return tl::unexpected(IoError::custom(
            IoError::Kind::InvalidInput,
            fmt::format("{} is a link, not a lock file", win32::utf8_from_wide(path.native()))));
    // Locks belong to the handle, so a second hold inside the same process conflicts too.
    OVERLAPPED overlapped = win32::at_far_byte();
    if (!::LockFileEx(opened->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::optional<FolderLock>{};
        return tl::unexpected(win32::error_from_code(code));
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
