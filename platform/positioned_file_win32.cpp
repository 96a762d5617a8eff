#include "platform/positioned_file.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/read_count.h"
#include "platform/sync_observer.h"
#include "platform/win32_support.h"

namespace zelk::platform {

namespace {

using win32::from_slot;
using win32::identity_of;
using win32::to_slot;

constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;
// One ReadFile or WriteFile moves at most a DWORD's worth.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

OVERLAPPED at(std::uint64_t position) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(position >> 32);
    return overlapped;
}

// ReadFile at an offset. On a synchronous handle the offset in OVERLAPPED also moves the
// file pointer, which nothing of ours uses: every read and write names its position.
tl::expected<std::size_t, IoError> read_at(HANDLE handle, std::uint64_t position, std::span<std::uint8_t> buffer) {
    OVERLAPPED overlapped = at(position);
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), kMaxTransfer));
    if (!::ReadFile(handle, buffer.data(), wanted, &got, &overlapped)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_HANDLE_EOF) return 0;
        return tl::unexpected(win32::error_from_code(code));
    }
    return static_cast<std::size_t>(got);
}

bool is_counted(std::intptr_t slot) {
    ReadCount& count = read_count();
    if (slot == -1 || !count.running.load(std::memory_order_relaxed)) return false;
    const std::lock_guard lock(count.mutex);
    auto counted = win32::open_file(count.path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!counted) return false;
    const auto opened_identity = identity_of(from_slot(slot));
    return opened_identity && opened_identity == identity_of(counted->get());
}

// Archives, patches and client files only: a device name (NUL, AUX) opens a device, whose
// reads can wait for ever.
tl::expected<std::intptr_t, IoError> open_slot(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    return win32::open_file(path, access, disposition)
        .and_then([&](win32::Handle handle) { return win32::disk_file_only(std::move(handle), path); })
        .map([](win32::Handle handle) { return to_slot(handle.release()); });
}

}  // namespace

tl::expected<PositionedFile, IoError> PositionedFile::open_read(const std::filesystem::path& path) {
    return open_slot(path, GENERIC_READ, OPEN_EXISTING).map([](std::intptr_t slot) { return PositionedFile(slot); });
}

tl::expected<PositionedFile, IoError> PositionedFile::open_read_write(const std::filesystem::path& path) {
    return open_slot(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING).map([](std::intptr_t slot) {
        return PositionedFile(slot);
    });
}

tl::expected<PositionedFile, IoError> PositionedFile::create_new(const std::filesystem::path& path) {
    return open_slot(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW).map([](std::intptr_t slot) {
        return PositionedFile(slot);
    });
}

tl::expected<PositionedFile, IoError> PositionedFile::create_truncated(const std::filesystem::path& path) {
    return open_slot(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS).map([](std::intptr_t slot) {
        return PositionedFile(slot);
    });
}

PositionedFile::PositionedFile(std::intptr_t descriptor) : descriptor_(descriptor), counted_(is_counted(descriptor)) {}

PositionedFile::PositionedFile(PositionedFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), counted_(other.counted_) {}

PositionedFile& PositionedFile::operator=(PositionedFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ != -1) ::CloseHandle(from_slot(descriptor_));
        descriptor_ = std::exchange(other.descriptor_, -1);
        counted_ = other.counted_;
    }
    return *this;
}

PositionedFile::~PositionedFile() {
    if (descriptor_ != -1) ::CloseHandle(from_slot(descriptor_));
}

tl::expected<std::uint64_t, IoError> PositionedFile::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(from_slot(descriptor_), &size)) return tl::unexpected(win32::last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
}

// The volume and file index of both, as stat's device and inode on Linux; the name is
// followed to what it points to, as stat follows it.
tl::expected<bool, IoError> PositionedFile::is_at(const std::filesystem::path& path) const {
    const auto own = identity_of(from_slot(descriptor_));
    if (!own) return tl::unexpected(win32::last_error());
    auto named = win32::open_file(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!named) {
        if (named.error().kind() == IoError::Kind::NotFound) return false;
        return tl::unexpected(named.error());
    }
    const auto there = identity_of(named->get());
    if (!there) return tl::unexpected(win32::last_error());
    return own == there;
}

tl::expected<std::size_t, IoError> PositionedFile::read_some_at(std::uint64_t position,
                                                              std::span<std::uint8_t> buffer) const {
    auto got = read_at(from_slot(descriptor_), position, buffer);
    if (got) count_read(*got);
    return got;
}

tl::expected<void, IoError> PositionedFile::read_exact_at(std::uint64_t position, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        auto got = read_at(from_slot(descriptor_), position + done, buffer.subspan(done));
        if (!got) return tl::unexpected(got.error());
        if (*got == 0) return tl::unexpected(IoError::unexpected_eof());
        count_read(*got);
        done += *got;
    }
    return {};
}

tl::expected<void, IoError> PositionedFile::write_all_at(std::uint64_t position, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        OVERLAPPED overlapped = at(position + done);
        DWORD put = 0;
        const DWORD wanted = static_cast<DWORD>(std::min(data.size() - done, kMaxTransfer));
        if (!::WriteFile(from_slot(descriptor_), data.data() + done, wanted, &put, &overlapped))
            return tl::unexpected(win32::last_error());
        if (put == 0) return tl::unexpected(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer"));
        done += put;
    }
    return {};
}

// Windows has no copy between two open files, so this goes through a buffer.
tl::expected<void, IoError> PositionedFile::copy_from(const PositionedFile& source, std::uint64_t source_position,
                                                      std::uint64_t position, std::uint64_t length) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyBufferSize)));
    std::uint64_t done = 0;
    while (done < length) {
        std::span<std::uint8_t> piece(buffer.data(),
                                      static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size())));
        auto read = source.read_exact_at(source_position + done, piece);
        if (!read) return read;
        auto written = write_all_at(position + done, piece);
        if (!written) return written;
        done += piece.size();
    }
    return {};
}

tl::expected<void, IoError> PositionedFile::set_length(std::uint64_t length) {
    return win32::set_end_of_file(from_slot(descriptor_), length);
}

tl::expected<void, IoError> PositionedFile::sync_to_disk() {
    auto flushed = win32::flush_to_disk(from_slot(descriptor_));
    if (flushed) notify_file_synced(*this);
    return flushed;
}

tl::expected<void, IoError> PositionedFile::close() { return win32::close_slot(descriptor_); }

tl::expected<bool, IoError> path_exists(const std::filesystem::path& path) {
    if (::GetFileAttributesW(win32::system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    return tl::unexpected(win32::error_from_code(code));
}

std::optional<std::uint64_t> reported_size(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    // The system would stop at a NUL and answer for another file.
    if (native.find(L'\0') != std::wstring::npos) return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(win32::system_path(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

// FileRenameInfoEx (22), which MinGW's headers hide behind a version test that 0x0A00 fails.
namespace {

constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// A rename over the target by the rules of POSIX: the target may still be open (an archive
// the patch run keeps open while its save replaces it), and its handles go on reading the
// old file, where a classic rename over an open file is refused with "access denied".
// False where it did not happen for any reason (no such rename before Windows 10 1709 nor
// in Wine, a folder, a missing file): the classic rename then tells the system's error.
bool posix_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto source = win32::open_file(from, DELETE | SYNCHRONIZE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!source) return false;
    std::error_code absolute_error;
    const std::wstring target = win32::system_path(std::filesystem::absolute(to, absolute_error));
    if (absolute_error) return false;
    // Storage of 8-byte words, so that the structure in it is aligned.
    const std::size_t size = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    std::vector<std::uint64_t> storage(size / sizeof(std::uint64_t) + 1);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    return ::SetFileInformationByHandle(source->get(), kFileRenameInfoEx, rename, static_cast<DWORD>(size)) != 0;
}

// Where there is no such rename, a classic one over an open file is refused: the open
// target is first moved aside (an open file can be renamed when it shares deletion, as
// every open of ours does), the new file moved in, and the old one deleted, to go when its
// last handle closes. This is not one step: for a moment nothing is at the name, and a
// failure of the second move puts the old file back.
tl::expected<void, IoError> replace_open_target(const std::filesystem::path& from, const std::filesystem::path& to) {
    constexpr DWORD kMove = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    const std::wstring unique = L".old-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64());
    const std::filesystem::path aside =
        to.parent_path() / (std::wstring(win32::name_leaving_room(to.filename().native(), unique.size())) + unique);
    if (!::MoveFileExW(win32::system_path(to).c_str(), win32::system_path(aside).c_str(), MOVEFILE_WRITE_THROUGH)) return tl::unexpected(win32::last_error());
    if (!::MoveFileExW(win32::system_path(from).c_str(), win32::system_path(to).c_str(), kMove)) {
        IoError error = win32::last_error();
        (void)::MoveFileExW(win32::system_path(aside).c_str(), win32::system_path(to).c_str(), kMove);
        return tl::unexpected(std::move(error));
    }
    (void)::DeleteFileW(win32::system_path(aside).c_str());
    return {};
}

}  // namespace

// Replaces the target in one step where the system can (Windows 10 1709 and later), else
// by MoveFileExW; with write-through the rename is on the disk when it returns (Windows'
// stand-in for syncing the folder).
tl::expected<void, IoError> rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (posix_rename(from, to)) return {};
    if (::MoveFileExW(win32::system_path(from).c_str(), win32::system_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    const DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(win32::system_path(to).c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return replace_open_target(from, to);
    return tl::unexpected(win32::error_from_code(code));
}

tl::expected<void, IoError> link_path(const std::filesystem::path& existing, const std::filesystem::path& new_name) {
    if (!::CreateHardLinkW(win32::system_path(new_name).c_str(), win32::system_path(existing).c_str(), nullptr)) return tl::unexpected(win32::last_error());
    return {};
}

tl::expected<void, IoError> delete_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(win32::system_path(path).c_str())) return tl::unexpected(win32::last_error());
    return {};
}

namespace {
bool is_folder(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

// One folder at a time, from the first missing one down: CreateDirectoryW makes only the last.
tl::expected<void, IoError> create_folders(const std::filesystem::path& folder) {
    if (folder.empty() || is_folder(folder)) return {};
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder)
        if (auto above = create_folders(parent); !above) return above;
    if (::CreateDirectoryW(win32::system_path(folder).c_str(), nullptr)) return {};
    const DWORD code = ::GetLastError();
    // Made meanwhile by someone else, or the same folder named with a trailing separator.
    if (code == ERROR_ALREADY_EXISTS && is_folder(folder)) return {};
    return tl::unexpected(win32::error_from_code(code));
}

// Renames are written through (rename_path), and Windows cannot flush a folder: the step
// is taken, and told, but does nothing more.
tl::expected<void, IoError> sync_directory(const std::filesystem::path& folder) {
    notify_folder_synced(folder);
    return {};
}

}  // namespace zelk::platform
