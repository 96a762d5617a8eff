/*
 * Keeps loopback sockets open for as long as a test object lives: a listener whose connections
 * wait in the system's queue until accept_one takes them, and a port that is bound but not
 * listening.
 */
#include "support/tcp_listener.h"

#include <stdexcept>

namespace zelk::test {

TcpListener::TcpListener(int backlog) : listener_(loopback::listening(backlog)), port_(loopback::port_of(listener_)) {}

TcpListener::~TcpListener() {
    for (loopback::Socket socket : queued_) loopback::close(socket);
    loopback::close(listener_);
}

loopback::Socket TcpListener::accept_one() {
    if (!loopback::wait_readable(listener_, 5000)) return loopback::kNoSocket;
    return loopback::accept(listener_);
}

void TcpListener::fill_queue() {
    // A connection that is not established within a short wait found the queue full.
    for (int attempt = 0; attempt < 1024; ++attempt) {
        // Stored before the wait, so the destructor also closes the last socket, whose connection
        // is still pending.
        queued_.push_back(loopback::connect_without_waiting(port_));
        if (!loopback::wait_writable(queued_.back(), 500)) return;
    }
    throw std::runtime_error("the listen queue never filled");
}

ClosedPort::ClosedPort() : socket_(loopback::bound()), port_(loopback::port_of(socket_)) {}

ClosedPort::~ClosedPort() { loopback::close(socket_); }

}  // namespace zelk::test
