#include "platform/work_file.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/win32_support.h"

#include <aclapi.h>
#include <sddl.h>

namespace zelk::platform {
namespace {

using win32::from_slot;

constexpr std::wstring_view kMarker = L".tmp-";
constexpr std::size_t kUniqueLength = work_file_unique_length;
constexpr std::wstring_view kLetters = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kAttempts = 100;

// A writer holds its work file by an exclusive lock on one byte far past any content,
// win32::at_far_byte()
// (LockFileEx locks are mandatory, so a lock on the data would refuse readers of the
// committed file). The system drops the lock with the process, so a killed writer's file
// is free for the next one to remove. The hold is not kept by refusing FILE_SHARE_DELETE:
// the writer's own rename by name, at commit and at a program swap, needs that sharing.

std::string text_of(const std::filesystem::path& path) { return win32::utf8_from_wide(path.native()); }

std::filesystem::path folder_of(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// What a work file's name begins with: the target's name, cut short where the whole name
// would pass the system's limit. Targets whose names share that beginning share their
// leftovers' cleanup, which removes only unheld files.
std::wstring_view work_file_stem(std::wstring_view target_name) {
    return win32::name_leaving_room(target_name, kMarker.size() + kUniqueLength);
}

bool names_work_file_of(std::wstring_view name, std::wstring_view target_name) {
    const std::wstring_view stem = work_file_stem(target_name);
    return name.starts_with(stem) && is_work_file_suffix(win32::utf8_from_wide(name.substr(stem.size())));
}

std::wstring unique_part() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::wstring text(kUniqueLength, L' ');
    for (wchar_t& c : text) c = kLetters[pick(generator)];
    return text;
}

// The security descriptor of a file nobody but its maker may open while it is written:
// the current user, and SYSTEM and the Administrators, as Windows' own private files allow,
// with the folder's inheritable rules kept out (a protected DACL).
class OwnerOnlySecurity {
public:
    static tl::expected<OwnerOnlySecurity, IoError> make() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return tl::unexpected(win32::last_error());
        win32::Handle owned_token(token);
        DWORD length = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &length);
        std::vector<std::uint8_t> user(length);
        if (!::GetTokenInformation(token, TokenUser, user.data(), length, &length))
            return tl::unexpected(win32::last_error());
        wchar_t* sid = nullptr;
        if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
            return tl::unexpected(win32::last_error());
        const std::wstring text = L"D:P(A;;FA;;;" + std::wstring(sid) + L")(A;;FA;;;SY)(A;;FA;;;BA)";
        ::LocalFree(sid);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            return tl::unexpected(win32::last_error());
        return OwnerOnlySecurity(descriptor);
    }
    OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept : attributes_(std::exchange(other.attributes_, {})) {}
    OwnerOnlySecurity& operator=(OwnerOnlySecurity&&) = delete;
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
    ~OwnerOnlySecurity() {
        if (attributes_.lpSecurityDescriptor != nullptr) ::LocalFree(attributes_.lpSecurityDescriptor);
    }

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    explicit OwnerOnlySecurity(PSECURITY_DESCRIPTOR descriptor)
        : attributes_{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE} {}

    SECURITY_ATTRIBUTES attributes_{};
};

// Removes the file the handle has open, whatever name it has by now.
bool delete_by_handle(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != 0;
}

// The entry is opened itself (a link is not followed) with the right to delete it; a
// link goes at once, a regular file only when no writer holds its lock. Deleting through
// the handle that took the lock removes exactly the file that was found unheld, not one
// put at its name since.
void remove_if_unheld(const std::filesystem::path& path) {
    HANDLE opened = ::CreateFileW(win32::system_path(path).c_str(), GENERIC_READ | DELETE, win32::kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return;
    win32::Handle file(opened);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file.get(), &information)) return;
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        (void)delete_by_handle(file.get());
        return;
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return;
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return;
    OVERLAPPED overlapped = win32::at_far_byte();
    if (::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped))
        (void)delete_by_handle(file.get());
}

}  // namespace

void remove_leftover_work_files(const std::filesystem::path& target) {
    const std::wstring target_name = target.filename().native();
    if (target_name.empty()) return;
    const std::filesystem::path folder = folder_of(target);
    WIN32_FIND_DATAW found{};
    HANDLE listing = ::FindFirstFileExW(win32::system_path(folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                        nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return;
    do {
        if (names_work_file_of(found.cFileName, target_name)) remove_if_unheld(folder / found.cFileName);
    } while (::FindNextFileW(listing, &found));
    ::FindClose(listing);
}

tl::expected<WorkFile, IoError> WorkFile::create(const std::filesystem::path& target) {
    remove_leftover_work_files(target);
    auto security = OwnerOnlySecurity::make();
    if (!security)
        return tl::unexpected(security.error().in(fmt::format("Failed to create a work file for {}", text_of(target))));
    const std::wstring prefix = std::wstring(work_file_stem(target.filename().native())) + std::wstring(kMarker);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::filesystem::path path = folder_of(target) / (prefix + unique_part());
        if (!target.has_parent_path()) path = path.filename();
        // CREATE_NEW fails on any name that is taken, a link included, so nothing is ever
        // written through one; the new file is its owner's only until finish().
        // No DELETE access: others' opens that do not share deletion (the C runtime's, the
        // game client's) would be refused while this handle lives, the committed file's too.
        auto opened = win32::open_file(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, security->attributes());
        if (!opened) {
            if (opened.error().kind() == IoError::Kind::AlreadyExists) continue;
            return tl::unexpected(opened.error().in(fmt::format("Failed to create a work file for {}", text_of(target))));
        }
        PositionedFile file(win32::to_slot(opened->release()));
        OVERLAPPED overlapped = win32::at_far_byte();
        // Another writer's cleanup may have locked and removed the new file between its
        // creation and this lock; the lock then fails, or the file is pending deletion,
        // and another name is tried.
        if (!::LockFileEx(from_slot(file.descriptor_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                          &overlapped)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) continue;
            return tl::unexpected(win32::error_from_code(code).in(fmt::format("Failed to lock {}", text_of(path))));
        }
        FILE_STANDARD_INFO standard{};
        if (!::GetFileInformationByHandleEx(from_slot(file.descriptor_), FileStandardInfo, &standard, sizeof(standard)))
            return tl::unexpected(win32::last_error().in(fmt::format("Failed to inspect {}", text_of(path))));
        if (standard.DeletePending) continue;
        return WorkFile(target, std::move(path), std::move(file));
    }
    return tl::unexpected(IoError::custom(IoError::Kind::AlreadyExists,
                                          fmt::format("Failed to find a free work file name for {}", text_of(target))));
}

// The name goes now or, while the handle is open, when it closes. DeleteFileW never removes
// a folder and removes a link itself, not what it points to.
void WorkFile::remove_own_name() noexcept { (void)::DeleteFileW(win32::system_path(path_).c_str()); }

// Windows files have no mode bits: the file takes the folder's inheritable access rules,
// as the target did when it was made there, in place of its owner-only ones; the mode is
// not applied. An empty DACL that is no longer protected is the system's way to say "the
// inherited rules only", and only the call by name finds the folder to inherit from.
tl::expected<void, IoError> WorkFile::finish(std::optional<unsigned>) {
    ACL inherited_only{};
    if (!::InitializeAcl(&inherited_only, sizeof inherited_only, ACL_REVISION))
        return tl::unexpected(described(win32::last_error(), "Failed to set the access rules of"));
    std::wstring named = win32::system_path(path_);
    const DWORD reset = ::SetNamedSecurityInfoW(named.data(), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, &inherited_only, nullptr);
    if (reset != ERROR_SUCCESS)
        return tl::unexpected(described(win32::error_from_code(reset), "Failed to set the access rules of"));
    if (auto synced = file_.sync_to_disk(); !synced) return tl::unexpected(described(synced.error(), "Failed to sync"));
    return {};
}

// rename_path replaces the target even while it is open, as the run's archive is.
tl::expected<void, IoError> WorkFile::commit(std::optional<unsigned> mode) {
    if (auto finished = finish(mode); !finished) return finished;
    // Never a folder in the file's place, told by the same kind as a rename over a folder
    // on Linux whatever the move itself would answer.
    const DWORD attributes = ::GetFileAttributesW(win32::system_path(target_).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return tl::unexpected(IoError::from_system(IoError::Kind::IsADirectory, ERROR_ACCESS_DENIED,
                                                   win32::error_from_code(ERROR_ACCESS_DENIED).message())
                                  .in(fmt::format("Failed to rename {} to {}", text_of(path_), text_of(target_))));
    if (auto renamed = rename_path(path_, target_); !renamed)
        return tl::unexpected(
            renamed.error().in(fmt::format("Failed to rename {} to {}", text_of(path_), text_of(target_))));
    owned_ = false;
    return {};
}

}  // namespace zelk::platform
