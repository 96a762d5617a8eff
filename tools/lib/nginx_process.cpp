/*
 * Holds the parts of the nginx wrapper that do not depend on the system: the configuration text,
 * the start loop and the reading of the access log. The constructor picks a port and hands it to
 * try_start, which writes the configuration and launches the server; the destructor calls stop.
 * The log format set in the configuration and the parser in access_log have to change together.
 */
#include "lib/nginx_process.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zelk::tools {

void NginxProcess::write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that does not exist or cannot be opened reads as empty text, so a log not yet created
// counts as one without lines.
std::string NginxProcess::read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string NginxProcess::configuration(std::uint16_t port) const {
    std::ostringstream out;
    // Paths go into the text as the server names them, which can differ from how this program
    // does.
    const std::string p = server_path(prefix_);
    const std::string r = server_path(root_);
    const std::string& extra = extra_server_config_;
    // Staying in the foreground without a master keeps the started process and the serving process
    // the same one, so ending it ends the server.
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

// Both folders are made absolute, so later changes of the working directory do not matter and
// nginx does not resolve them against its own prefix.
NginxProcess::NginxProcess(std::filesystem::path root, std::filesystem::path prefix, std::string extra_server_config)
    : root_(std::filesystem::absolute(std::move(root))),
      prefix_(std::filesystem::absolute(std::move(prefix))),
      extra_server_config_(std::move(extra_server_config)) {
    std::string failure;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A false result leads to another attempt on a fresh port, and the last reason ends up in
        // the exception. An exception from try_start is not retried.
        if (try_start(free_port(), failure)) return;
    }
    throw std::runtime_error("nginx did not start: " + failure);
}

NginxProcess::~NginxProcess() { stop(); }

std::string NginxProcess::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::filesystem::path NginxProcess::access_log_path() const { return prefix_ / "access.log"; }

std::filesystem::path NginxProcess::error_log_path() const { return prefix_ / "error.log"; }

std::vector<AccessEntry> NginxProcess::access_log() const {
    // nginx writes a request's log line after it has sent the response, so a client can
    // see the answer before the line exists; on a busy machine the gap is long enough to
    // lose the last entry. Read until the log has stayed the same for a short while.
    using namespace std::chrono_literals;
    std::string text = read_text(access_log_path());
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    // Each change restarts the quiet time: if the text last changed at 100 ms, the loop ends at
    // about 250 ms at the earliest. A last line without its newline keeps it waiting, up to the 3
    // s limit. Even an idle log costs 150 ms.
    for (auto quiet_since = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
        std::string again = read_text(access_log_path());
        if (again != text) {
            text = std::move(again);
            quiet_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quiet_since >= 150ms && (text.empty() || text.back() == '\n')) {
            break;
        }
    }
    std::vector<AccessEntry> entries;
    std::istringstream lines(text);
    std::string line;
    // For the line GET /a.bin "bytes=0-99" 206 100 7 2, the method and URI come from before the
    // quotes, the range from between them, and status 206, 100 body bytes, connection 7 and
    // request 2 from after them.
    while (std::getline(lines, line)) {
        AccessEntry entry;
        std::istringstream fields(line);
        fields >> entry.method >> entry.uri;
        // The Range value is quoted and may hold blanks or commas.
        auto open = line.find('"');
        auto close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
        // A line without a pair of quotes is skipped, not reported.
        if (close == std::string::npos) continue;
        entry.range = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 1));
        rest >> entry.status >> entry.body_bytes >> entry.connection >> entry.connection_requests;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace zelk::tools
