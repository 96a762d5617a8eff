#include "platform/launcher.h"

#include <string>

#include "platform/win32_support.h"

#include <shellapi.h>

namespace zelk::platform {
namespace {

// One argument as CommandLineToArgvW and the C runtime split it again: quoted when it
// holds a blank or a quote (or is empty), a quote escaped, and backslashes doubled where
// they come before a quote.
void append_argument(std::wstring& line, std::wstring_view argument) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// CreateProcessW without inherited handles; the patcher does not wait, so the process's
// and its thread's handles are closed at once. Answers the Win32 error code on failure.
DWORD create_process(const wchar_t* application, std::wstring command_line, const wchar_t* working_directory) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, working_directory,
                          &startup, &process))
        return ::GetLastError();
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return ERROR_SUCCESS;
}

class SystemLauncher final : public Launcher {
public:
    tl::expected<void, StartFailure> start_program(const std::filesystem::path& program,
                                                   const std::filesystem::path& working_directory) override {
        std::wstring command_line;
        append_argument(command_line, program.native());
        const DWORD code = create_process(program.c_str(), std::move(command_line), working_directory.c_str());
        if (code == ERROR_SUCCESS) return {};
        const auto reason =
            code == win32::kErrorElevationRequired ? StartFailure::Reason::NeedsElevation : StartFailure::Reason::Failed;
        return tl::unexpected(StartFailure{reason, win32::error_from_code(code)});
    }

    unsigned start_elevated(const std::filesystem::path& program,
                            const std::filesystem::path& working_directory) override {
        const HINSTANCE result = ::ShellExecuteW(nullptr, L"runas", program.c_str(), nullptr,
                                                 working_directory.c_str(), SW_SHOWNORMAL);
        return static_cast<unsigned>(reinterpret_cast<INT_PTR>(result));
    }

    tl::expected<void, IoError> open_link(const std::string& url) override {
        std::wstring command_line;
        append_argument(command_line, L"rundll32");
        append_argument(command_line, L"url.dll,FileProtocolHandler");
        append_argument(command_line, win32::wide_from_utf8(url));
        // No application name: the system looks rundll32 up as it does for a command.
        const DWORD code = create_process(nullptr, std::move(command_line), nullptr);
        if (code != ERROR_SUCCESS) return tl::unexpected(win32::error_from_code(code));
        return {};
    }
};

}  // namespace

Launcher& system_launcher() {
    static SystemLauncher launcher;
    return launcher;
}

}  // namespace zelk::platform
