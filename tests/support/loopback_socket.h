#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

// The few socket calls the scripted servers and listeners make, on 127.0.0.1 only, the same
// on Linux (POSIX sockets) and Windows (Winsock, started on first use), so that the download
// suites run on both. Failures to set a socket up throw std::runtime_error; the calls of a
// running exchange answer as the system does.
namespace zelk::test::loopback {

#ifdef _WIN32
using Socket = std::uintptr_t;  // SOCKET
inline constexpr Socket kNoSocket = ~Socket{0};
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

// Bound to 127.0.0.1 and a port the system picks, not listening, not inherited.
Socket bound();
// The same, listening with this backlog.
Socket listening(int backlog);
std::uint16_t port_of(Socket socket);
// 127.0.0.1 and the port, as the program's socket calls take an address.
platform::SocketAddress address_of(std::uint16_t port);

// Waits up to `milliseconds` for the socket to become readable (a listener: a connection
// is waiting) or writable (a connection being made: it is established or failed).
bool wait_readable(Socket socket, int milliseconds);
bool wait_writable(Socket socket, int milliseconds);

// The next waiting connection; kNoSocket when none.
Socket accept(Socket listener);
// A connection to the port started without waiting for it.
Socket connect_without_waiting(std::uint16_t port);

// From now on a call that would wait fails at once, and would_block() says so.
void set_non_blocking(Socket socket);
// Bytes received or sent, 0 at the peer's end of stream, negative on failure. Sending to a
// peer that is gone fails rather than ending the process.
std::ptrdiff_t receive(Socket socket, char* buffer, std::size_t size);
std::ptrdiff_t send(Socket socket, const char* bytes, std::size_t size);
// Whether the last failed call on this thread failed only because it would have waited.
bool would_block();

// Ends both directions, so a worker blocked on the socket returns.
void shut_down(Socket socket);
void close(Socket socket);

}  // namespace zelk::test::loopback
