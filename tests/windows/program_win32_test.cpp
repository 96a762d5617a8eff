// The Windows program itself: its manifest, and headless runs started with a wide command
// line as Windows gives it.
#include <windows.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/utf8_path.h"
#include "core/config/config.h"
#include "lib/thor_builder.h"
#include "platform/whole_file.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using test::TempDir;

const std::filesystem::path kProgram = std::filesystem::path(ZELK_BINARY_DIR) / "zelk-patcher.exe";

struct ProgramRun {
    DWORD status = 0;
    std::string output;  // standard output and error together
};

// Runs the program with this command line after its name, both output streams going to a
// file, and waits for its end.
ProgramRun run_program(const std::wstring& arguments, const std::filesystem::path& output_file) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE output = ::CreateFileW(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::wstring command_line = L"\"" + kProgram.native() + L"\" " + arguments;
    ::SetEnvironmentVariableW(L"NO_COLOR", L"1");
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(kProgram.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::CloseHandle(output);
    EXPECT_TRUE(started) << ::GetLastError();
    ProgramRun run;
    if (!started) return run;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &run.status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    run.output = platform::read_whole_file(output_file).value_or("<no output>");
    return run;
}

std::wstring quoted(const std::filesystem::path& path) { return L"\"" + path.native() + L"\""; }

// A configuration beside nothing else, naming the game folder and allowing manual patches.
std::filesystem::path write_config(const std::filesystem::path& folder, const std::filesystem::path& game) {
    core::Config config = core::default_config();
    config.app.game_directory = utf8_from_path(game);
    config.patcher.allow_manual_patch = true;
    const auto path = folder / "config.yml";
    EXPECT_TRUE(config.save(path));
    return path;
}

TEST(Win32Program, CarriesAManifestForLongPathsAndTheInvokersRights) {
    HMODULE image = ::LoadLibraryExW(kProgram.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << ::GetLastError();
    std::string manifest;
    if (HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const auto* data = static_cast<const char*>(::LockResource(::LoadResource(image, found)));
        manifest.assign(data, ::SizeofResource(image, found));
    }
    ::FreeLibrary(image);
    ASSERT_FALSE(manifest.empty()) << "no application manifest";
    EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos) << manifest;
    // The ANSI code page stays the system's: entry names are read in it.
    EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos) << manifest;
}

// Windows lets a command line hold a surrogate without its pair, which no UTF-8 text can:
// the argument is read with U+FFFD in its place, and names the file of that name.
TEST(Win32Program, AnArgumentWithAnUnpairedSurrogateIsReadWithTheReplacementCharacter) {
    TempDir dir;
    const auto game = dir / "game";
    std::filesystem::create_directory(game);
    const auto config = write_config(dir.path(), game);
    ASSERT_TRUE(tools::ThorBuilder::client_folder().add_file("notice.txt", "arrived").write(dir / L"patch\xFFFD.thor"));

    const auto run = run_program(L"--headless -c " + quoted(config) + L" -m " + quoted(dir / L"patch\xD800.thor"),
                                 dir / "output.txt");
    EXPECT_EQ(run.status, 0u) << run.output;
    EXPECT_EQ(platform::read_whole_file(game / "notice.txt").value_or("<missing>"), "arrived") << run.output;
}

// A client file whose path is past MAX_PATH: the game folder's and the entry's together.
TEST(Win32Program, APatchRunWritesAClientFilePastMaxPath) {
    TempDir dir;
    const auto game = dir / std::wstring(60, L'g') / std::wstring(60, L'h') / std::wstring(60, L'i');
    std::filesystem::create_directories(game);
    const auto config = write_config(dir.path(), game);
    const std::string entry = std::string(60, 'e') + "\\" + std::string(50, 'f') + "\\notice.txt";
    const auto written = game / std::wstring(60, L'e') / std::wstring(50, L'f') / "notice.txt";
    ASSERT_GE(written.native().size(), 300u);
    ASSERT_TRUE(tools::ThorBuilder::client_folder().add_file(entry, "far down").write(dir / "long.thor"));

    const auto run = run_program(L"--headless -c " + quoted(config) + L" -m " + quoted(dir / "long.thor"),
                                 dir / "output.txt");
    EXPECT_EQ(run.status, 0u) << run.output;
    EXPECT_EQ(platform::read_whole_file(written).value_or("<missing>"), "far down") << run.output;
}

}  // namespace
}  // namespace zelk
