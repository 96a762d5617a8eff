#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// A socket address as the system's calls take it (a sockaddr_in or sockaddr_in6), kept as
// bytes so that no system header reaches the callers.
struct SocketAddress {
    alignas(8) std::array<std::uint8_t, 128> storage{};
    std::uint32_t length = 0;

    // Copies a sockaddr of that length (at most the storage's).
    static SocketAddress from(const void* address, std::size_t length);
    // "127.0.0.1:6900", "[::1]:6900".
    std::string to_string() const;
};

// A literal IPv4 address, or an IPv6 address in brackets, with the port; nullopt for a name.
std::optional<SocketAddress> literal_address(const std::string& host, std::uint16_t port);

// The addresses of a host name, the port applied to each; fails with the resolver's text.
using Resolver =
    std::function<tl::expected<std::vector<SocketAddress>, std::string>(const std::string& host, std::uint16_t port)>;

// The system's resolver (getaddrinfo), without a time limit of its own.
tl::expected<std::vector<SocketAddress>, std::string> resolve_addresses(const std::string& host, std::uint16_t port);

struct ConnectAttempt {
    bool connected = false;
    // Set when the attempt failed before the deadline.
    std::optional<IoError> error;
};

// A TCP connection to the address, raced against the deadline, closed again at once.
ConnectAttempt connect_before(const SocketAddress& address, std::chrono::steady_clock::time_point deadline);

}  // namespace zelk::platform
