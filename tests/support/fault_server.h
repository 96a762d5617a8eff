#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/loopback_socket.h"

namespace zelk::test {

// An in-process cpp-httplib server on 127.0.0.1 and a free port, for answers that nginx
// will not give (status sequences, trickles, Range ignored). `routes` registers the
// handlers before the server starts; the destructor stops it and waits for its threads.
class FaultServer {
public:
    explicit FaultServer(const std::function<void(httplib::Server&)>& routes);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    std::string url() const;
    // Set while the destructor runs: handlers that wait poll it to end promptly.
    bool stopping() const { return stopping_.load(); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
};

// One request received by a RawServer, answered with bytes written exactly as given.
class RawExchange {
public:
    RawExchange(loopback::Socket socket, std::string request, int serial, const std::atomic<bool>& stopping)
        : socket_(socket), request_(std::move(request)), serial_(serial), stopping_(stopping) {}
    // The request line and headers as received.
    const std::string& request() const { return request_; }
    // Position of this request among all requests the server received, from 0.
    int serial() const { return serial_; }
    // False when the peer is gone.
    bool send(std::string_view bytes);
    // Sleeps in small steps; false when the server is stopping.
    bool pause(int milliseconds);
    bool stopping() const { return stopping_.load(); }

private:
    loopback::Socket socket_;
    std::string request_;
    int serial_;
    const std::atomic<bool>& stopping_;
};

// A bare socket server for malformed or broken answers: each connection carries one request;
// `respond` writes the answer and the connection is closed when it returns.
class RawServer {
public:
    explicit RawServer(std::function<void(RawExchange&)> respond);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url() const;
    int requests() const { return requests_.load(); }
    std::vector<std::string> received() const;

private:
    void accept_loop();

    std::function<void(RawExchange&)> respond_;
    loopback::Socket listener_ = loopback::kNoSocket;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::vector<loopback::Socket> open_sockets_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace zelk::test
