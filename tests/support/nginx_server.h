#pragma once

#include <filesystem>
#include <string>

#include "lib/nginx_process.h"
#include "support/temp_dir.h"

namespace zelk::test {

using tools::AccessEntry;

// A real nginx on 127.0.0.1 and a free port serving `root` (see tools::NginxProcess for its
// locations), with its prefix, configuration, pid file and logs in a private temporary folder
// that goes away with it. Stopped by its process id in the destructor.
class NginxServer {
public:
    explicit NginxServer(std::filesystem::path root, std::string extra_server_config = {})
        : process_(std::move(root), prefix_.path(), std::move(extra_server_config)) {}

    std::string url() const { return process_.url(); }
    std::uint16_t port() const { return process_.port(); }
    const std::filesystem::path& root() const { return process_.root(); }
    std::filesystem::path access_log_path() const { return process_.access_log_path(); }
    std::filesystem::path error_log_path() const { return process_.error_log_path(); }
    std::vector<AccessEntry> access_log() const { return process_.access_log(); }
    // A path as the server's configuration names it: for paths in `extra_server_config`.
    static std::string config_path(const std::filesystem::path& path) { return tools::NginxProcess::server_path(path); }

private:
    TempDir prefix_;
    tools::NginxProcess process_;
};

}  // namespace zelk::test
