#pragma once

#include <cstdint>
#include <vector>

#include "support/loopback_socket.h"

namespace zelk::test {

// A TCP socket listening on 127.0.0.1 and a free port. Connections are only accepted when
// the test asks, so a full queue leaves later connection attempts unanswered.
class TcpListener {
public:
    explicit TcpListener(int backlog = 16);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    std::uint16_t port() const { return port_; }

    // The next connection, waiting up to five seconds; loopback::kNoSocket when none came.
    // The caller closes it (loopback::close).
    loopback::Socket accept_one();

    // Opens connections that are never accepted until the queue holds no more; from then on
    // the system drops new connection attempts silently, as a filtered host does.
    void fill_queue();

private:
    loopback::Socket listener_ = loopback::kNoSocket;
    std::uint16_t port_ = 0;
    std::vector<loopback::Socket> queued_;
};

// A port of 127.0.0.1 that nothing listens on while this lives: connecting there is
// refused at once. The port stays bound, so no other program can take it meanwhile.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    loopback::Socket socket_ = loopback::kNoSocket;
    std::uint16_t port_ = 0;
};

}  // namespace zelk::test
