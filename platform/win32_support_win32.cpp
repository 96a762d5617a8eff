#include "platform/win32_support.h"

#include <fmt/format.h>

#include "base/utf8_path.h"

namespace zelk::platform::win32 {

IoError::Kind kind_of(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_MOD_NOT_FOUND: return IoError::Kind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case kErrorElevationRequired: return IoError::Kind::PermissionDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return IoError::Kind::AlreadyExists;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return IoError::Kind::InvalidInput;
    case ERROR_HANDLE_EOF: return IoError::Kind::UnexpectedEof;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT: return IoError::Kind::TimedOut;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return IoError::Kind::StorageFull;
    case ERROR_OPERATION_ABORTED: return IoError::Kind::Interrupted;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE: return IoError::Kind::WriteZero;
    case WSAEWOULDBLOCK: return IoError::Kind::WouldBlock;
    case WSAETIMEDOUT: return IoError::Kind::TimedOut;
    default: return IoError::Kind::Other;
    }
}

IoError error_from_code(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text != nullptr) {
        std::wstring_view view(text, length);
        // The system's texts end in a full stop and a line break, which our own sentences add.
        while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ' || view.back() == L'.'))
            view.remove_suffix(1);
        message = utf8_from_wide(view);
    }
    if (text != nullptr) ::LocalFree(text);
    if (message.empty()) message = "Unknown error";
    return IoError::from_system(kind_of(code), static_cast<int>(code), std::move(message));
}

IoError last_error() { return error_from_code(::GetLastError()); }

std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string utf8_from_wide(std::wstring_view text) {
    if (text.empty()) return {};
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                          nullptr);
    return narrow;
}

std::wstring_view name_leaving_room(std::wstring_view name, std::size_t suffix_length) {
    constexpr std::size_t kNameLimit = 255;
    const std::size_t room = kNameLimit - suffix_length;
    if (name.size() <= room) return name;
    std::size_t cut = room;
    if (name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF) --cut;
    return name.substr(0, cut);
}

std::wstring system_path(const std::filesystem::path& path) {
    constexpr std::size_t kLongPath = MAX_PATH - 12;
    const std::wstring& given = path.native();
    const auto prefixed = [](std::wstring_view text) {
        return text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\");
    };
    // A short absolute path stays short once made full; a relative one may not.
    if ((path.is_absolute() && given.size() < kLongPath) || prefixed(given) ||
        given.find(L'\0') != std::wstring::npos)
        return given;
    const DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return given;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return given;
    full.resize(length);
    if (full.size() < kLongPath || prefixed(full)) return given;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

tl::expected<Handle, IoError> open_file(const std::filesystem::path& path, DWORD access, DWORD disposition,
                                        DWORD flags, SECURITY_ATTRIBUTES* security) {
    HANDLE handle = ::CreateFileW(system_path(path).c_str(), access, kShareAll, security, disposition, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return Handle(handle);
    const DWORD code = ::GetLastError();
    IoError error = error_from_code(code);
    // Windows refuses to open a folder as a file with "access denied"; it is the same
    // failure as Linux's "is a directory", and callers tell the two apart by kind.
    const DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        error = IoError::from_system(IoError::Kind::IsADirectory, static_cast<int>(code), error.message());
    return tl::unexpected(std::move(error));
}

IoError not_a_regular_file(const std::filesystem::path& path) {
    return IoError::custom(IoError::Kind::InvalidInput, fmt::format("{} is not a regular file", utf8_from_path(path)));
}

tl::expected<Handle, IoError> disk_file_only(Handle handle, const std::filesystem::path& path) {
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return tl::unexpected(not_a_regular_file(path));
    return handle;
}

std::optional<FileIdentity> identity_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information)) return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber,
                        std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

tl::expected<void, IoError> set_end_of_file(HANDLE file, std::uint64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) return tl::unexpected(last_error());
    return {};
}

tl::expected<void, IoError> flush_to_disk(HANDLE file) {
    if (!::FlushFileBuffers(file)) return tl::unexpected(last_error());
    return {};
}

tl::expected<void, IoError> close_slot(std::intptr_t& slot) {
    const std::intptr_t closing = std::exchange(slot, -1);
    if (closing != -1 && !::CloseHandle(from_slot(closing))) return tl::unexpected(last_error());
    return {};
}

}  // namespace zelk::platform::win32
