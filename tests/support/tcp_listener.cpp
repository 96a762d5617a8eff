/*
 * Offers loopback ports in two conditions: one that listens but accepts only on request, and one
 * that is bound without listening. Both start from the same helper, which binds to port 0 so that
 * the system picks a free port, and then ask the socket which port it got. Setup failures throw.
 */
#include "support/tcp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zelk::test {

namespace {

// Address and port go into the structure in network byte order, hence htonl and htons.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A bound socket's port.
std::uint16_t bound_port(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("getsockname failed");
    return ntohs(address.sin_port);
}

int bound_socket() {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    return socket;
}

}  // namespace

TcpListener::TcpListener(int backlog) {
    listener_ = bound_socket();
    if (::listen(listener_, backlog) != 0) throw std::runtime_error("listen failed");
    port_ = bound_port(listener_);
}

TcpListener::~TcpListener() {
    for (int socket : queued_) ::close(socket);
    ::close(listener_);
}

int TcpListener::accept_one() {
    // Polling first bounds the wait, as accept on this blocking socket could hang forever.
    pollfd watched{listener_, POLLIN, 0};
    if (::poll(&watched, 1, 5000) != 1) return -1;
    return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
}

void TcpListener::fill_queue() {
    // A connection that is not established within a short wait found the queue full.
    for (int attempt = 0; attempt < 1024; ++attempt) {
        // Non-blocking, so connect returns at once and the poll below sets how long to wait.
        int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(port_);
        // Kept open on purpose: these connections occupy the queue until the destructor closes
        // them.
        queued_.push_back(socket);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
        pollfd watched{socket, POLLOUT, 0};
        // 0 means the 500 ms ran out with the connection still pending, so the queue is full.
        if (::poll(&watched, 1, 500) == 0) return;
    }
    throw std::runtime_error("the listen queue never filled");
}

// socket_ is declared before port_, so it is already bound when its port is read.
ClosedPort::ClosedPort() : socket_(bound_socket()), port_(bound_port(socket_)) {}

ClosedPort::~ClosedPort() { ::close(socket_); }

}  // namespace zelk::test
