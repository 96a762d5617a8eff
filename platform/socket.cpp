/*
 * Converts between address text and the raw sockaddr bytes that system calls take. literal_address
 * parses a host into a typed sockaddr and packs it through SocketAddress::from. to_string goes the
 * other way and picks the layout by the family stored in the bytes.
 */
#include "platform/socket.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "platform/socket_system.h"

namespace zelk::platform {

SocketAddress SocketAddress::from(const void* address, std::size_t length) {
    SocketAddress result;
    // A longer input is cut to the 128 bytes of storage, so the copy below cannot run past them.
    result.length = static_cast<std::uint32_t>(std::min(length, result.storage.size()));
    std::memcpy(result.storage.data(), address, result.length);
    return result;
}

std::string SocketAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    sockaddr_storage address{};
    // The copy starts out zeroed, so an empty address reads as family 0 and ends in the unknown
    // text below.
    std::copy_n(storage.begin(), std::min<std::size_t>(length, sizeof address), reinterpret_cast<std::uint8_t*>(&address));
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return fmt::format("{}:{}", text, ntohs(v4->sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return fmt::format("[{}]:{}", text, ntohs(v6->sin6_port));
    }
    return "(unknown address family)";
}

std::optional<SocketAddress> literal_address(const std::string& host, std::uint16_t port) {
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        return SocketAddress::from(&v4, sizeof v4);
    }
    sockaddr_in6 v6{};
    // The size test keeps "[]" out. "[::1]" is parsed as "::1", while "::1" without brackets gives
    // nullopt.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        return SocketAddress::from(&v6, sizeof v6);
    }
    return std::nullopt;
}

}  // namespace zelk::platform
