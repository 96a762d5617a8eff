// The Win32 platform files that ask the system about itself, start programs and connect.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/utf8_path.h"
#include "platform/code_page.h"
#include "platform/executable_header.h"
#include "platform/exe_path.h"
#include "platform/launcher.h"
#include "platform/release_target.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "platform/whole_file.h"
#include "support/temp_dir.h"

namespace zelk::platform {
namespace {

using test::TempDir;

TEST(Win32System, CodePageIsTheAnsiCodePageMappedToTheFiveKnown) {
    EXPECT_EQ(system_code_page(), supported_code_page(::GetACP()));
    EXPECT_EQ(supported_code_page(949), 949u);
    EXPECT_EQ(supported_code_page(932), 932u);
    EXPECT_EQ(supported_code_page(936), 936u);
    EXPECT_EQ(supported_code_page(950), 950u);
    EXPECT_EQ(supported_code_page(1250), 1252u);
    EXPECT_EQ(supported_code_page(65001), 1252u);
}

TEST(Win32System, TheRunningExecutableAndTheTemporaryFolder) {
    const auto exe = system_exe_path();
    ASSERT_TRUE(exe) << exe.error().to_string();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->extension(), ".exe");
    EXPECT_TRUE(std::filesystem::is_regular_file(*exe));

    const auto temp = temp_dir();
    ASSERT_TRUE(temp) << temp.error().to_string();
    wchar_t expected[MAX_PATH + 1];
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, expected), 0u);
    EXPECT_EQ(temp->wstring(), expected);
    EXPECT_TRUE(std::filesystem::is_directory(*temp));
}

TEST(Win32System, ReleaseAssetsAreThe64BitWindowsOnes) {
    EXPECT_EQ(release_target(), "x86_64-pc-windows-msvc");
    EXPECT_EQ(executable_suffix(), ".exe");
    const auto exe = system_exe_path().value();
    std::ifstream in(exe, std::ios::binary);
    std::vector<std::uint8_t> head(executable_header_window);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto size = std::filesystem::file_size(exe);
    // The running program is one; the same with a 32-bit optional header, and a Linux
    // program's start, are not.
    EXPECT_TRUE(is_program_of_this_system(head, size));
    const std::size_t pe = head[0x3C] | head[0x3D] << 8;
    std::vector<std::uint8_t> pe32 = head;
    pe32[pe + 24] = 0x0B;
    pe32[pe + 25] = 0x01;
    EXPECT_FALSE(is_program_of_this_system(pe32, size));
    std::vector<std::uint8_t> elf = head;
    elf[0] = 0x7F;
    elf[1] = 'E';
    EXPECT_FALSE(is_program_of_this_system(elf, size));
}

struct ProbeRecord {
    std::string working_directory;
    std::vector<std::string> arguments;
};

// Copies the probe program to destination and waits for the record it writes when run.
std::optional<ProbeRecord> wait_for_record(const std::filesystem::path& program) {
    std::filesystem::path record = program;
    record += ".record";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto text = read_whole_file(record)) {
            ProbeRecord parsed;
            std::istringstream lines(*text);
            std::string line;
            while (std::getline(lines, line)) {
                if (line.starts_with("cwd=")) parsed.working_directory = line.substr(4);
                if (line.starts_with("arg=")) parsed.arguments.push_back(line.substr(4));
            }
            return parsed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::filesystem::path install_probe(const std::filesystem::path& destination) {
    std::filesystem::copy_file(ZELK_WIN32_LAUNCH_PROBE_EXE, destination);
    return destination;
}

TEST(Win32Launcher, StartsTheProgramInItsWorkingFolderWithoutArguments) {
    TempDir dir;
    const auto game_folder = dir.path() / path_from_utf8("\xea\xb2\x8c\xec\x9e\x84 \xc3\xa9");  // "게임 é"
    std::filesystem::create_directory(game_folder);
    const auto program = install_probe(game_folder / "Ragexe.exe");
    auto started = system_launcher().start_program(program, game_folder);
    ASSERT_TRUE(started) << started.error().error.to_string();
    const auto record = wait_for_record(program);
    ASSERT_TRUE(record);
    EXPECT_EQ(path_from_utf8(record->working_directory), game_folder);
    EXPECT_TRUE(record->arguments.empty());
}

TEST(Win32Launcher, AMissingProgramFailsWithTheSystemsError) {
    TempDir dir;
    auto started = system_launcher().start_program(dir / "absent.exe", dir.path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().reason, StartFailure::Reason::Failed);
    EXPECT_EQ(started.error().error.kind(), IoError::Kind::NotFound);
}

// Wine has no UAC: the runas verb starts the program at once, and the shell's answer
// says so (above 32). The declined prompt (5) cannot be produced here.
TEST(Win32Launcher, TheElevatedStartAnswersTheShellsResult) {
    TempDir dir;
    const auto program = install_probe(dir / "setup.exe");
    EXPECT_GT(system_launcher().start_elevated(program, dir.path()), 32u);
    const auto record = wait_for_record(program);
    ASSERT_TRUE(record);
    EXPECT_EQ(path_from_utf8(record->working_directory), dir.path());
    EXPECT_LE(system_launcher().start_elevated(dir / "absent.exe", dir.path()), 32u);
}

// A listening Winsock socket on the loopback, and one port nobody listens on.
class Listener {
public:
    Listener() {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 4);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::closesocket(socket_); }
    std::uint16_t port() const { return port_; }

private:
    SOCKET socket_;
    std::uint16_t port_ = 0;
};

TEST(Win32Sockets, ConnectsToAListenerAndReportsARefusal) {
    Listener listener;
    auto address = literal_address("127.0.0.1", listener.port());
    ASSERT_TRUE(address);
    EXPECT_EQ(address->to_string(), "127.0.0.1:" + std::to_string(listener.port()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    EXPECT_TRUE(connect_before(*address, deadline).connected);

    std::uint16_t closed_port = 0;
    {
        Listener gone;
        closed_port = gone.port();
    }
    const auto refused = connect_before(*literal_address("127.0.0.1", closed_port), deadline);
    EXPECT_FALSE(refused.connected);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->os_code(), WSAECONNREFUSED);

    EXPECT_EQ(literal_address("[::1]", 80)->to_string(), "[::1]:80");
    EXPECT_FALSE(literal_address("localhost", 80));
    const auto resolved = resolve_addresses("localhost", 6900);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_FALSE(resolved->empty());
}

}  // namespace
}  // namespace zelk::platform
