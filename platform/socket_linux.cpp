/*
 * Looks up host names and tests whether a TCP connection can be made before a deadline, with POSIX
 * sockets. resolve_addresses packs what getaddrinfo finds into SocketAddress values, the form
 * connect_before takes. An attempt sends no data of its own and ends as connected, as an error, or
 * as neither when the time ran out.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace zelk::platform {
namespace {

// Closes the socket on every path out of the attempt.
struct SocketHandle {
    int descriptor = -1;
    ~SocketHandle() {
        if (descriptor >= 0) ::close(descriptor);
    }
};

}  // namespace

tl::expected<std::vector<SocketAddress>, std::string> resolve_addresses(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With no socket type given, getaddrinfo would list the same address several times, once for
    // each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        // EAI_SYSTEM means that the cause is in errno; the other codes have their own text in
        // gai_strerror.
        const std::string reason = status == EAI_SYSTEM ? IoError::last_os_error().to_string() : ::gai_strerror(status);
        return tl::unexpected(fmt::format("failed to lookup address information: {}", reason));
    }
    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
        addresses.push_back(SocketAddress::from(entry->ai_addr, entry->ai_addrlen));
    ::freeaddrinfo(found);
    return addresses;
}

// A non-blocking connect raced against the deadline.
ConnectAttempt connect_before(const SocketAddress& address, std::chrono::steady_clock::time_point deadline) {
    const auto* target = reinterpret_cast<const sockaddr*>(address.storage.data());
    SocketHandle socket_handle{::socket(target->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP)};
    if (socket_handle.descriptor < 0) return {false, IoError::last_os_error()};
    if (::connect(socket_handle.descriptor, target, address.length) == 0) return {true, std::nullopt};
    // An interrupted non-blocking connect goes on in the background, as one in progress does.
    if (errno != EINPROGRESS && errno != EINTR) return {false, IoError::last_os_error()};
    for (;;) {
        // Rounded up: 0.4 ms left becomes a wait of 1 ms, where rounding down would give 0 and end
        // the attempt early.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) return {false, std::nullopt};
        pollfd watched{socket_handle.descriptor, POLLOUT, 0};
        const int wait_ms = static_cast<int>(std::min<std::int64_t>(remaining.count(), std::numeric_limits<int>::max()));
        const int ready = ::poll(&watched, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return {false, IoError::last_os_error()};
        // A wait that ran out goes back to the deadline check, which also serves a wait capped at
        // the largest int.
        if (ready == 0) continue;
        int failure = 0;
        socklen_t failure_length = sizeof failure;
        // poll wakes for a failed connect as well as for a finished one, so the outcome is read
        // from SO_ERROR, where 0 means connected.
        if (::getsockopt(socket_handle.descriptor, SOL_SOCKET, SO_ERROR, &failure, &failure_length) != 0)
            return {false, IoError::last_os_error()};
        if (failure != 0) return {false, IoError::from_errno(failure)};
        return {true, std::nullopt};
    }
}

}  // namespace zelk::platform
