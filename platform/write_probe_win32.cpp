#include "platform/write_probe.h"

#include "platform/win32_support.h"

namespace zelk::platform {

tl::expected<void, WriteRefusal> probe_write_access(const std::filesystem::path& path) {
    HANDLE handle = ::CreateFileW(win32::system_path(path).c_str(), GENERIC_WRITE, win32::kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // Another program that denies write sharing, holds a lock, or a file Windows will
        // not let us write (read-only among them).
        const bool locked = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
        return tl::unexpected(WriteRefusal{locked ? WriteRefusal::Reason::Locked : WriteRefusal::Reason::Failed,
                                           win32::error_from_code(code)});
    }
    ::CloseHandle(handle);
    return {};
}

}  // namespace zelk::platform
