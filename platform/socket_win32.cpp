/*
 * Does the name lookup and the timed TCP connection attempt through Winsock, which both entry
 * points start before their first socket call. resolve_addresses passes the host on as UTF-16 and
 * copies the results out of the system's list. connect_before begins a non-blocking connect and
 * waits in select until it succeeds, fails or reaches the deadline.
 */
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "platform/win32_support.h"

namespace zelk::platform {
namespace {

// Winsock is started once for the process and left running until it ends.
bool winsock_started() {
    // The initializer runs once even when several threads arrive together. A failed start is
    // remembered too: later calls return false without trying again.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

IoError last_socket_error() { return win32::error_from_code(static_cast<DWORD>(::WSAGetLastError())); }

// A SOCKET is closed with closesocket, not CloseHandle, so win32::Handle cannot own it.
struct SocketHandle {
    SOCKET value = INVALID_SOCKET;
    ~SocketHandle() {
        if (value != INVALID_SOCKET) ::closesocket(value);
    }
};

}  // namespace

tl::expected<std::vector<SocketAddress>, std::string> resolve_addresses(const std::string& host, std::uint16_t port) {
    if (!winsock_started())
        return tl::unexpected(fmt::format("failed to lookup address information: {}", last_socket_error().to_string()));
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    const std::wstring service = std::to_wstring(port);
    const int status = ::GetAddrInfoW(win32::wide_from_utf8(host).c_str(), service.c_str(), &hints, &found);
    // The status returned is itself the error code, so it is converted directly, without asking
    // WSAGetLastError.
    if (status != 0)
        return tl::unexpected(fmt::format("failed to lookup address information: {}",
                                          win32::error_from_code(static_cast<DWORD>(status)).to_string()));
    std::vector<SocketAddress> addresses;
    // SocketAddress::from copies the bytes of an entry, so the list can be freed before the vector
    // is returned.
    for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next)
        addresses.push_back(SocketAddress::from(entry->ai_addr, entry->ai_addrlen));
    ::FreeAddrInfoW(found);
    return addresses;
}

// A non-blocking connect raced against the deadline with select.
ConnectAttempt connect_before(const SocketAddress& address, std::chrono::steady_clock::time_point deadline) {
    if (!winsock_started()) return {false, last_socket_error()};
    const auto* target = reinterpret_cast<const sockaddr*>(address.storage.data());
    SocketHandle socket_handle{::WSASocketW(target->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)};
    if (socket_handle.value == INVALID_SOCKET) return {false, last_socket_error()};
    u_long non_blocking = 1;
    // This has to come before connect, which would otherwise block and could outlast the deadline.
    if (::ioctlsocket(socket_handle.value, FIONBIO, &non_blocking) != 0) return {false, last_socket_error()};
    if (::connect(socket_handle.value, target, static_cast<int>(address.length)) == 0) return {true, std::nullopt};
    // WSAEWOULDBLOCK means that the connect is under way; another code ends the attempt at once.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return {false, last_socket_error()};
    for (;;) {
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) return {false, std::nullopt};
        const auto wait_ms = std::min<std::int64_t>(remaining.count(), std::numeric_limits<int>::max());
        // Split into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
        timeval wait{static_cast<long>(wait_ms / 1000), static_cast<long>((wait_ms % 1000) * 1000)};
        // select overwrites the sets with the sockets that are ready, so both are built anew on
        // each pass.
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(socket_handle.value, &writable);
        // A refused connection is reported in the exception set, not the writable one.
        fd_set failed;
        FD_ZERO(&failed);
        FD_SET(socket_handle.value, &failed);
        // Winsock ignores the first argument. A result of 0 means the wait ran out, and the loop
        // goes back to the deadline check.
        const int ready = ::select(0, nullptr, &writable, &failed, &wait);
        if (ready == SOCKET_ERROR) return {false, last_socket_error()};
        if (ready == 0) continue;
        int failure = 0;
        int failure_length = sizeof failure;
        // Either set may have ended the wait; SO_ERROR tells the outcome, 0 for connected or else
        // the code of the failure.
        if (::getsockopt(socket_handle.value, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &failure_length) != 0)
            return {false, last_socket_error()};
        if (failure != 0) return {false, win32::error_from_code(static_cast<DWORD>(failure))};
        return {true, std::nullopt};
    }
}

}  // namespace zelk::platform
