#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelk::tools {

// One request as the server's access log recorded it.
struct AccessEntry {
    std::string method;
    std::string uri;
    std::string range;  // the Range request header, "-" when absent
    int status = 0;
    std::uint64_t body_bytes = 0;
    std::uint64_t connection = 0;           // connection serial: equal values mean a reused connection
    std::uint64_t connection_requests = 0;  // requests served so far on that connection
};

// A real nginx (/usr/sbin/nginx) on 127.0.0.1 and a free port, serving `root`, with its
// configuration, pid file, temporary folders and logs in `prefix` (a folder the caller owns).
// Runs in the foreground as one process (no daemon, no master) so that the destructor can stop
// it by its process id and nothing outlives the caller.
//
// Locations: "/" serves `root` with ranges, ETag and Last-Modified; "/noranges/" serves the same
// folder with ranges switched off. `extra_server_config` is pasted into the server block (more
// location blocks). Throws std::runtime_error when nginx cannot be started.
class NginxProcess {
public:
    NginxProcess(std::filesystem::path root, std::filesystem::path prefix, std::string extra_server_config = {});
    ~NginxProcess();
    NginxProcess(const NginxProcess&) = delete;
    NginxProcess& operator=(const NginxProcess&) = delete;

    // "http://127.0.0.1:PORT", without a trailing slash.
    std::string url() const;
    std::uint16_t port() const { return port_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path access_log_path() const;
    std::filesystem::path error_log_path() const;

    // Every request logged so far, in completion order.
    std::vector<AccessEntry> access_log() const;

    // The path as nginx, a Linux program, names it (under Wine: the Unix path of the file),
    // for paths in `extra_server_config`.
    static std::string server_path(const std::filesystem::path& path);

private:
    // Asks the system for a port that is free right now. Another process may take it
    // before nginx binds it, which is why starting is retried with a fresh port.
    static std::uint16_t free_port();
    static bool accepts_connections(std::uint16_t port);
    static void write_text(const std::filesystem::path& path, const std::string& text);
    static std::string read_text(const std::filesystem::path& path);
    std::string configuration(std::uint16_t port) const;
    bool try_start(std::uint16_t port, std::string& failure);
    void stop();

    std::filesystem::path root_;
    std::filesystem::path prefix_;
    std::string extra_server_config_;
    std::uint16_t port_ = 0;
    // The process id on Linux; under Wine nginx is stopped through its pid file instead.
    std::int64_t pid_ = -1;
};

}  // namespace zelk::tools
