/*
 * Runs nginx as a direct child process on Linux. try_start spawns it and polls until it either
 * exits or accepts a connection, and only success records the process id and port. stop relies on
 * that id to signal the child and reap it, so a failed start leaves it nothing to do.
 */
#include "lib/nginx_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zelk::tools {
namespace {

constexpr const char* nginx_binary = "/usr/sbin/nginx";

}  // namespace

std::uint16_t NginxProcess::free_port() {
    int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then tells which port it took. Closing the socket
    // gives the port up again for nginx to bind.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(socket_fd);
        throw std::runtime_error("cannot find a free port");
    }
    ::close(socket_fd);
    return ntohs(address.sin_port);
}

bool NginxProcess::accepts_connections(std::uint16_t port) {
    int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool connected = ::connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(socket_fd);
    return connected;
}

std::string NginxProcess::server_path(const std::filesystem::path& path) { return path.string(); }

bool NginxProcess::try_start(std::uint16_t port, std::string& failure) {
    const std::filesystem::path config_path = prefix_ / "nginx.conf";
    write_text(config_path, configuration(port));
    const std::string console_path = (prefix_ / "console.log").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads from /dev/null and writes both output streams to console.log, which is
    // emptied at each attempt. Standard error is duplicated after standard output is opened, so it
    // follows it into the file.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string prefix_argument = prefix_.string() + "/";
    std::string config_argument = config_path.string();
    // The argument strings are named locals because the array only points into them; the null
    // pointer ends the list.
    char* arguments[] = {const_cast<char*>(nginx_binary), const_cast<char*>("-p"), prefix_argument.data(),
                         const_cast<char*>("-c"), config_argument.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, nginx_binary, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot run /usr/sbin/nginx");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Checked before connecting, since a process that took the port first would answer there
        // too. A match also reaps the child, so this path needs no kill.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // The console holds what nginx printed before it had its error log open.
            failure = read_text(console_path) + read_text(prefix_ / "error.log");
            return false;
        }
        if (accepts_connections(port)) {
            pid_ = pid;
            port_ = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been killed and reaped by now, so the next attempt does not leave it running.
    failure = "timed out waiting for port " + std::to_string(port);
    return false;
}

void NginxProcess::stop() {
    // Also keeps -1 away from kill, where it would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // SIGTERM gets 5 seconds to work; after that SIGKILL ends the process, and the blocking
    // waitpid collects it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Reset so that a second call returns at once and does not signal an id the system may have
    // reused.
    pid_ = -1;
}

}  // namespace zelk::tools
