// A program for the Win32 launcher's tests: writes the folder it was started in and its
// arguments, as UTF-8 lines "cwd=" and "arg=", to its own path with ".record" appended,
// through a rename so that a reader never sees half of it.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t self[4096];
    const DWORD self_length = GetModuleFileNameW(nullptr, self, 4096);
    if (self_length == 0 || self_length >= 4096) return 1;
    wchar_t cwd[4096];
    const DWORD cwd_length = GetCurrentDirectoryW(4096, cwd);
    if (cwd_length == 0 || cwd_length >= 4096) return 1;

    std::string text = "cwd=" + utf8(std::wstring(cwd, cwd_length)) + "\n";
    for (int index = 1; index < argc; ++index) text += "arg=" + utf8(argv[index]) + "\n";

    const std::wstring record = std::wstring(self, self_length) + L".record";
    const std::wstring temp = record + L".tmp";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != text.size()) return 1;
    return MoveFileExW(temp.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
