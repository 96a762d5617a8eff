#include "lib/nginx_process.h"

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <thread>

// The Windows test programs run under Wine, and their nginx is the Linux one: Wine starts
// a Linux program named by its Unix path as it starts a Windows one, and hands it the
// arguments as they are. Its process cannot be signalled from here, so nginx is stopped
// the way its own command line does it, through the pid file ("-s stop").
namespace zelk::tools {
namespace {

constexpr const wchar_t* nginx_binary = L"/usr/sbin/nginx";

struct Winsock {
    Winsock() {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
};

void start_winsock() { static Winsock started; }

std::wstring wide(const std::string& text) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// Runs nginx with these arguments (Unix paths, no blanks in them) and does not wait.
void run_nginx(const std::string& arguments) {
    std::wstring command_line = std::wstring(nginx_binary) + L" " + wide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        throw std::runtime_error("cannot run /usr/sbin/nginx (error " + std::to_string(::GetLastError()) + ")");
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

}  // namespace

std::uint16_t NginxProcess::free_port() {
    start_winsock();
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(socket);
        throw std::runtime_error("cannot find a free port");
    }
    ::closesocket(socket);
    return ntohs(address.sin_port);
}

bool NginxProcess::accepts_connections(std::uint16_t port) {
    start_winsock();
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(socket);
    return connected;
}

// Wine's own kernel32 export gives the Unix path of a Windows one.
std::string NginxProcess::server_path(const std::filesystem::path& path) {
    using UnixName = char* (*)(const wchar_t*);
    static const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr) throw std::runtime_error("nginx runs only under Wine here");
    char* name = unix_name(std::filesystem::absolute(path).c_str());
    if (name == nullptr) throw std::runtime_error("no Unix path for " + path.string());
    std::string result = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

bool NginxProcess::try_start(std::uint16_t port, std::string& failure) {
    const std::filesystem::path config_path = prefix_ / "nginx.conf";
    write_text(config_path, configuration(port));
    std::error_code ignored;
    std::filesystem::remove(prefix_ / "error.log", ignored);
    run_nginx("-p " + server_path(prefix_) + "/ -c " + server_path(config_path));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts_connections(port)) {
            pid_ = port;
            port_ = port;
            return true;
        }
        // A port taken meanwhile: nginx has ended with its reason in the error log.
        const std::string errors = read_text(prefix_ / "error.log");
        if (errors.find("[emerg]") != std::string::npos) {
            failure = errors;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    failure = "timed out waiting for port " + std::to_string(port);
    return false;
}

void NginxProcess::stop() {
    if (pid_ <= 0) return;
    pid_ = -1;
    run_nginx("-p " + server_path(prefix_) + "/ -c " + server_path(prefix_ / "nginx.conf") + " -s stop");
    // nginx deletes its pid file as it ends, and the port stops answering.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!std::filesystem::exists(prefix_ / "nginx.pid") && !accepts_connections(port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace zelk::tools
