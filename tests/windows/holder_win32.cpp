// A process for the tests of the locks that must end with their holder: it takes what its
// first argument names and keeps it until it is killed.
//   lock FOLDER [NAME]  the folder's lock, or the lock file NAME in it
//   work TARGET         a work file of TARGET with a few bytes in it
//   wait                nothing: a running program for the program swap
// Once it holds, it writes READY_FILE (its last argument) through a rename, with the work
// file's path for "work".
#include <windows.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/folder_lock.h"
#include "platform/work_file.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring what = argv[1];
    const std::filesystem::path ready = argv[argc - 1];
    std::optional<zelk::platform::FolderLock> lock;
    std::optional<zelk::platform::WorkFile> work;
    std::string record = "held";
    if (what == L"lock" && (argc == 4 || argc == 5)) {
        // Lock file names are ASCII.
        const std::string name = argc == 5 ? std::filesystem::path(argv[3]).string() : zelk::platform::FolderLock::file_name;
        auto taken = zelk::platform::FolderLock::try_take(argv[2], name.c_str());
        if (!taken || !*taken) return 3;
        lock = std::move(**taken);
    } else if (what == L"work" && argc == 4) {
        auto created = zelk::platform::WorkFile::create(argv[2]);
        if (!created) return 3;
        const std::string partial = "partial";
        if (!created->append(std::span(reinterpret_cast<const std::uint8_t*>(partial.data()), partial.size()))) return 3;
        work = std::move(*created);
        const std::u8string name = work->path().filename().u8string();
        record = std::string(name.begin(), name.end());
    } else if (what != L"wait") {
        return 2;
    }
    const std::filesystem::path temporary = ready.wstring() + L".part";
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    ::CloseHandle(file);
    if (!ok || !::MoveFileExW(temporary.c_str(), ready.c_str(), MOVEFILE_REPLACE_EXISTING)) return 4;
    ::Sleep(INFINITE);
    return 0;
}
