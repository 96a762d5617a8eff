#pragma once

// Shared by the Win32 platform files only.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "base/io_error.h"
#include "platform/file_identity.h"

namespace zelk::platform::win32 {

// A Win32 error as an IoError: its kind, the code and the system's text for it
// (FormatMessageW), as " (os error N)" follows it on display.
IoError error_from_code(DWORD code);
// The same for GetLastError() at the call.
IoError last_error();
IoError::Kind kind_of(DWORD code);

std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// ERROR_ELEVATION_REQUIRED, which MinGW's headers lack: the program asks to be started
// as administrator.
inline constexpr DWORD kErrorElevationRequired = 740;

// A handle closed when it goes away.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE value) : value_(value) {}
    Handle(Handle&& other) noexcept : value_(std::exchange(other.value_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return value_; }
    // Hands the handle over to its new owner.
    HANDLE release() { return std::exchange(value_, INVALID_HANDLE_VALUE); }
    bool valid() const { return value_ != INVALID_HANDLE_VALUE && value_ != nullptr; }
    void reset() {
        if (valid()) ::CloseHandle(value_);
        value_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE value_ = INVALID_HANDLE_VALUE;
};

// A path as the Win32 file calls are given it. Without the "\\?\" prefix they refuse a
// path of MAX_PATH characters or more (a folder's from MAX_PATH - 12, CreateDirectoryW's
// limit) unless the system has long paths switched on; with it the name reaches the file
// system as it is, so it must be absolute, use backslashes and hold no "." or "..". A long
// path is made so (GetFullPathNameW, as the system itself reads a path without the prefix)
// and given "\\?\", or "\\?\UNC\" for "\\server\share\..."; a shorter one, one already
// prefixed ("\\?\", "\\.\") or naming a device, and one holding a NUL, are given as they are.
// Every call of these files that takes a path gets it through here.
std::wstring system_path(const std::filesystem::path& path);

// The beginning of a file name that leaves room for `suffix_length` more UTF-16 units
// within a name's limit of 255: the name itself, or one cut short, never inside a surrogate
// pair. For names of our own made from a target's ("NAME.tmp-x3Ab9Q").
std::wstring_view name_leaving_room(std::wstring_view name, std::size_t suffix_length);

// The sharing every file of ours is opened with: others may read, write, rename and
// delete it meanwhile, as the game client and archive editors expect.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW with kShareAll and no inherited handle; a file it creates gets `security`
// (nullptr: the folder's inheritable rules).
tl::expected<Handle, IoError> open_file(const std::filesystem::path& path, DWORD access, DWORD disposition,
                                        DWORD flags = FILE_ATTRIBUTE_NORMAL, SECURITY_ATTRIBUTES* security = nullptr);

// InvalidInput "{path} is not a regular file": what opening something that is not a
// file on a disk gives.
IoError not_a_regular_file(const std::filesystem::path& path);
// The handle when it is a file (or folder) on a disk; a device (NUL, a serial port, the
// console) or a pipe is closed and refused with not_a_regular_file, so that nothing of
// ours ever reads from, writes to or waits on one.
tl::expected<Handle, IoError> disk_file_only(Handle handle, const std::filesystem::path& path);
// The identity of an open file (its volume and its index there); nullopt when the system
// does not answer, GetLastError() then telling why.
std::optional<FileIdentity> identity_of(HANDLE file);

// The end of file set (cut or extended with zeros), and the file flushed to the disk.
tl::expected<void, IoError> set_end_of_file(HANDLE file, std::uint64_t length);
tl::expected<void, IoError> flush_to_disk(HANDLE file);
// Closes the handle of a file object's slot, reporting a failure; the slot is then -1.
tl::expected<void, IoError> close_slot(std::intptr_t& slot);

// Where our LockFileEx locks lie: one byte far past any content, since those locks are
// mandatory and a lock over a file's bytes would refuse everyone else's reads of them.
inline OVERLAPPED at_far_byte() {
    constexpr std::uint64_t far_byte = std::uint64_t{1} << 62;
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(far_byte & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(far_byte >> 32);
    return overlapped;
}

// The handle a file object keeps in its integer slot; INVALID_HANDLE_VALUE is -1 there,
// as a closed descriptor is on Linux.
inline std::intptr_t to_slot(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
inline HANDLE from_slot(std::intptr_t slot) { return reinterpret_cast<HANDLE>(slot); }

}  // namespace zelk::platform::win32
