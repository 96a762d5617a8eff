#include "support/loopback_socket.h"

#include <stdexcept>

#include "platform/socket_system.h"

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace zelk::test::loopback {
namespace {

#ifdef _WIN32
using AddressLength = int;
using PollEntry = WSAPOLLFD;

// Winsock is started once for the test program and left running until it ends.
void start_winsock() {
    // The static's initialiser runs once even when threads race to it, and its result is kept.
    // After a failed start each later call throws again instead of retrying.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("Winsock did not start");
}

Socket new_socket(bool non_blocking) {
    start_winsock();
    SOCKET made = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (made == INVALID_SOCKET) throw std::runtime_error("socket failed");
    if (non_blocking) set_non_blocking(made);
    return made;
}

int poll_entries(PollEntry* entries, int milliseconds) { return ::WSAPoll(entries, 1, milliseconds); }
#else
using AddressLength = socklen_t;
using PollEntry = pollfd;

// Both options are set in the creating call, so there is no moment in which a program started from
// another thread could inherit the descriptor.
Socket new_socket(bool non_blocking) {
    const int made = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0);
    if (made < 0) throw std::runtime_error("socket failed");
    return made;
}

int poll_entries(PollEntry* entries, int milliseconds) { return ::poll(entries, 1, milliseconds); }
#endif

// Address and port are converted to network byte order here, so callers pass the port as an
// ordinary number. Port 0 makes bind choose a free one.
sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool wait_for(Socket socket, short events, int milliseconds) {
    PollEntry entry{};
    entry.fd = socket;
    entry.events = events;
    // One entry is polled, so 1 means ready. A timeout (0) and a failed poll (-1) both answer
    // false. The reported events are not examined, so an error or hang-up on the socket also
    // counts as ready.
    return poll_entries(&entry, milliseconds) == 1;
}

}  // namespace

Socket bound() {
    const Socket made = new_socket(false);
    const sockaddr_in address = loopback_address(0);
    if (::bind(made, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The handle has no owner yet, so it must be closed before the throw or it would leak.
        close(made);
        throw std::runtime_error("cannot bind a loopback socket");
    }
    return made;
}

Socket listening(int backlog) {
    const Socket made = bound();
    if (::listen(made, backlog) != 0) {
        close(made);
        throw std::runtime_error("listen failed");
    }
    return made;
}

// Asks the system rather than remembering the port, as the socket was bound to port 0 and the real
// number exists only after bind.
std::uint16_t port_of(Socket socket) {
    sockaddr_in address{};
    AddressLength length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("getsockname failed");
    return ntohs(address.sin_port);
}

platform::SocketAddress address_of(std::uint16_t port) {
    const sockaddr_in address = loopback_address(port);
    return platform::SocketAddress::from(&address, sizeof address);
}

bool wait_readable(Socket socket, int milliseconds) { return wait_for(socket, POLLIN, milliseconds); }

bool wait_writable(Socket socket, int milliseconds) { return wait_for(socket, POLLOUT, milliseconds); }

Socket accept(Socket listener) {
#ifdef _WIN32
    // An accepted socket takes its listener's settings, which do not include inheritance.
    const SOCKET accepted = ::accept(listener, nullptr, nullptr);
    if (accepted == INVALID_SOCKET) return kNoSocket;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    return accepted;
#else
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Every failure becomes kNoSocket, including a non-blocking listener that has no connection
    // waiting.
    return accepted < 0 ? kNoSocket : accepted;
#endif
}

// The socket stays non-blocking after the connection is made, so later receive() and send() calls
// on it can fail with would_block().
Socket connect_without_waiting(std::uint16_t port) {
    const Socket made = new_socket(true);
    const sockaddr_in address = loopback_address(port);
    // Under way or done at once: either way the caller waits for it to be writable.
    static_cast<void>(::connect(made, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    return made;
}

void set_non_blocking(Socket socket) {
#ifdef _WIN32
    u_long non_blocking = 1;
    ::ioctlsocket(socket, FIONBIO, &non_blocking);
#else
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
#endif
}

std::ptrdiff_t receive(Socket socket, char* buffer, std::size_t size) {
#ifdef _WIN32
    return ::recv(socket, buffer, static_cast<int>(size), 0);
#else
    return ::recv(socket, buffer, size, 0);
#endif
}

std::ptrdiff_t send(Socket socket, const char* bytes, std::size_t size) {
#ifdef _WIN32
    // Winsock raises no signal for a closed peer.
    return ::send(socket, bytes, static_cast<int>(size), 0);
#else
    // Without this flag, sending to a closed peer would raise SIGPIPE, which ends the process by
    // default.
    return ::send(socket, bytes, size, MSG_NOSIGNAL);
#endif
}

// Reads the thread's last error, so ask right after the failed call, before another system call
// can replace it.
bool would_block() {
#ifdef _WIN32
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

// The handle stays valid afterwards and still needs close().
void shut_down(Socket socket) {
#ifdef _WIN32
    ::shutdown(socket, SD_BOTH);
#else
    ::shutdown(socket, SHUT_RDWR);
#endif
}

void close(Socket socket) {
#ifdef _WIN32
    ::closesocket(socket);
#else
    ::close(socket);
#endif
}

}  // namespace zelk::test::loopback
