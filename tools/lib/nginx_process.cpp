/*
 * Runs a private nginx as a child process and turns its access log into structured entries.
 * Construction writes a configuration, spawns the binary and polls until the port accepts a
 * connection, trying again with another port if that fails. From then on the object owns the
 * process id, and destruction ends and reaps the child. The log is read from disk on each request
 * for it, after waiting for it to settle.
 */
#include "lib/nginx_process.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zelk::tools {
namespace {

constexpr const char* nginx_binary = "/usr/sbin/nginx";

// Asks the kernel for a port that is free right now. Another process may take it before nginx
// binds it, which is why starting is retried with a fresh port.
std::uint16_t free_port() {
    int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reports the choice.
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

// Probes the port by connecting and closing at once, without sending a request. Any failure counts
// as not ready yet, so the caller can simply poll.
bool accepts_connections(std::uint16_t port) {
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

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const std::filesystem::path& path) {
    // A file that does not exist reads as an empty string, so logs can be fetched before nginx has
    // created them.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string configuration(const std::filesystem::path& prefix, const std::filesystem::path& root,
                          std::uint16_t port, const std::string& extra) {
    std::ostringstream out;
    // Everything nginx writes is directed into prefix, so instances with different prefixes do not
    // share logs, pid files or temporary folders.
    const std::string p = prefix.string();
    const std::string r = root.string();
    out << "daemon off;\n"
        << "master_process off;\n"
        << "worker_processes 1;\n"
        << "pid " << p << "/nginx.pid;\n"
        << "error_log " << p << "/error.log warn;\n"
        << "events { worker_connections 512; }\n"
        << "http {\n"
        << "  log_format zelk '$request_method $uri \"$http_range\" $status $body_bytes_sent $connection "
           "$connection_requests';\n"
        << "  access_log " << p << "/access.log zelk;\n"
        << "  client_body_temp_path " << p << "/client_body;\n"
        << "  proxy_temp_path " << p << "/proxy;\n"
        << "  fastcgi_temp_path " << p << "/fastcgi;\n"
        << "  uwsgi_temp_path " << p << "/uwsgi;\n"
        << "  scgi_temp_path " << p << "/scgi;\n"
        << "  default_type application/octet-stream;\n"
        << "  sendfile on;\n"
        << "  tcp_nopush on;\n"
        << "  keepalive_timeout 60s;\n"
        << "  keepalive_requests 100000;\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << port << ";\n"
        << "    server_name localhost;\n"
        << "    root " << r << ";\n"
        << "    etag on;\n"
        << "    location / { }\n"
        << "    location /noranges/ { alias " << r << "/; max_ranges 0; }\n"
        << extra << "\n"
        << "  }\n"
        << "}\n";
    return out.str();
}

}  // namespace

// Paths are made absolute because nginx resolves relative ones against its own prefix, not the
// caller's working folder. Up to five ports are tried, each with up to ten seconds to answer, and
// only the last attempt's failure text reaches the exception.
NginxProcess::NginxProcess(std::filesystem::path root, std::filesystem::path prefix, std::string extra_server_config)
    : root_(std::filesystem::absolute(std::move(root))),
      prefix_(std::filesystem::absolute(std::move(prefix))),
      extra_server_config_(std::move(extra_server_config)) {
    std::string failure;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (try_start(free_port(), failure)) return;
    }
    throw std::runtime_error("nginx did not start: " + failure);
}

NginxProcess::~NginxProcess() { stop(); }

// Returns false when the child exits early or times out, which lets the constructor try another
// port; a failed write or spawn throws and ends the attempts at once. By the time it returns false
// the child has been reaped and pid_ is still -1, which matters because no destructor runs for a
// constructor that throws.
bool NginxProcess::try_start(std::uint16_t port, std::string& failure) {
    const std::filesystem::path config_path = prefix_ / "nginx.conf";
    write_text(config_path, configuration(prefix_, root_, port, extra_server_config_));
    const std::string console_path = (prefix_ / "console.log").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Must come after the action that opens stdout, since actions run in the order added and
    // stderr copies whatever stdout is at that point.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Both strings are named locals because argv needs writable pointers that stay valid through
    // the spawn call.
    std::string prefix_argument = prefix_.string() + "/";
    std::string config_argument = config_path.string();
    char* arguments[] = {const_cast<char*>(nginx_binary), const_cast<char*>("-p"), prefix_argument.data(),
                         const_cast<char*>("-c"), config_argument.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, nginx_binary, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot run /usr/sbin/nginx");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Checked before the port, because a connection shows only that something is listening
        // there, not that it is this child. A child that could not bind its port exits and is
        // noticed here.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // Early messages may go to the console and later ones to the error log, so both are
            // joined.
            failure = read_text(console_path) + read_text(prefix_ / "error.log");
            return false;
        }
        if (accepts_connections(port)) {
            // Ownership passes to the object only now; from here stop() is responsible for the
            // process.
            pid_ = pid;
            port_ = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    failure = "timed out waiting for port " + std::to_string(port);
    return false;
}

// Asks the child to end, allows it five seconds, then kills it and waits without a limit. Each
// path reaps the child, so no zombie is left behind.
void NginxProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // Once reaped, the id may be reused by the system; clearing it makes a further stop()
            // return at once instead of signalling a stranger.
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string NginxProcess::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::filesystem::path NginxProcess::access_log_path() const { return prefix_ / "access.log"; }

std::filesystem::path NginxProcess::error_log_path() const { return prefix_ / "error.log"; }

// Rereads the whole file each time, so entries accumulate over the life of the log. A call takes
// at least about 150 ms even when nothing is being written, and after three seconds it parses
// whatever text it has.
std::vector<AccessEntry> NginxProcess::access_log() const {
    // nginx writes a request's log line after it has sent the response, so a client can
    // see the answer before the line exists; on a busy machine the gap is long enough to
    // lose the last entry. Read until the log has stayed the same for a short while.
    using namespace std::chrono_literals;
    std::string text = read_text(access_log_path());
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    // The quiet period starts at the first read and restarts with each change seen.
    for (auto quiet_since = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
        std::string again = read_text(access_log_path());
        if (again != text) {
            text = std::move(again);
            // The final newline is required as well as the quiet time, so a half-written last line
            // does not count as settled. An empty log may settle too.
            quiet_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quiet_since >= 150ms && (text.empty() || text.back() == '\n')) {
            break;
        }
    }
    std::vector<AccessEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        AccessEntry entry;
        std::istringstream fields(line);
        fields >> entry.method >> entry.uri;
        // The Range value is quoted and may hold blanks or commas.
        auto open = line.find('"');
        auto close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
        // A line without both quotes is skipped, not reported.
        if (close == std::string::npos) continue;
        entry.range = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 1));
        // Reading order must match the fields after the range in the log_format written by
        // configuration().
        rest >> entry.status >> entry.body_bytes >> entry.connection >> entry.connection_requests;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace zelk::tools
