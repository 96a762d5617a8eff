/*
 * Builds a configuration whose service addresses all point at loopback ports that were free a
 * moment ago. A port is found by binding to port 0, reading back the system's choice and closing
 * the socket again. Nothing reserves it after that.
 */
#include "support/window_config.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace zelk::test {

std::uint16_t closed_loopback_port() {
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Stays 0 when bind or getsockname fails, and callers get that 0.
    std::uint16_t port = 0;
    if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(socket_fd);
    return port;
}

core::Config window_config(const std::filesystem::path& game_directory) {
    core::Config config = core::default_config();
    // One port serves all the HTTP addresses, which differ by path.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
    config.app.game_directory = game_directory.string();
    config.patcher.mirrors = {{"Primary Mirror", nowhere, 1}};
    config.patcher.patch_list_url = nowhere + "/patchlist.txt";
    config.ui.layout.width = 853;
    config.ui.layout.height = 480;
    // The arrow relies on the default configuration having sso and updater filled in.
    config.sso->login_url = nowhere + "/login";
    config.sso->token_url = nowhere + "/token";
    config.updater->enabled = false;
    config.updater->check_url = nowhere + "/version.json";
    config.updater->update_url = nowhere + "/updates";
    // A second lookup, shared by the three server addresses.
    const std::uint16_t port = closed_loopback_port();
    config.server = core::ServerConfig{"127.0.0.1", port, "127.0.0.1", port, "127.0.0.1", port};
    return config;
}

}  // namespace zelk::test
