#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/temp_dir.h"

namespace zelk::test {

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

// A real nginx on 127.0.0.1 and a free port, serving `root`, with its own prefix, configuration,
// pid file and logs in a private temporary folder. Runs in the foreground as one process (no daemon,
// no master) so that the destructor can stop it by its process id and nothing outlives the test.
//
// Locations: "/" serves `root` with ranges, ETag and Last-Modified; "/noranges/" serves the same
// folder with ranges switched off. `extra_server_config` is pasted into the server block (more
// location blocks for a test). Throws std::runtime_error when nginx cannot be started.
class NginxServer {
public:
    explicit NginxServer(std::filesystem::path root, std::string extra_server_config = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // "http://127.0.0.1:PORT", without a trailing slash.
    std::string url() const;
    std::uint16_t port() const { return port_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path access_log_path() const;
    std::filesystem::path error_log_path() const;

    // Every request logged so far, in completion order.
    std::vector<AccessEntry> access_log() const;

private:
    bool try_start(std::uint16_t port, std::string& failure);
    void stop();

    std::filesystem::path root_;
    std::string extra_server_config_;
    TempDir prefix_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace zelk::test
