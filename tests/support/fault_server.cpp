/*
 * Provides two loopback servers for tests: one runs cpp-httplib handlers, the other hands raw
 * sockets to a callback that writes the answer itself. Both take a free port, run on their own
 * threads and are ready for connections when the constructor returns. RawServer has one accepting
 * thread and one worker per connection; they share the stopping flag, and the mutex guards the
 * list of open sockets and the received requests. Shutdown sets the flag first, so that waits end
 * early, and then joins the threads.
 */
#include "support/fault_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zelk::test {

FaultServer::FaultServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fault server cannot bind");
    // The constructor waits below until the server runs, so url() can be used as soon as the
    // object exists.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FaultServer::~FaultServer() {
    // Set before the join, which waits for running handlers: one that polls stopping() would
    // otherwise hold it up.
    stopping_.store(true);
    server_.stop();
    thread_.join();
}

std::string FaultServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool RawExchange::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return; without it SIGPIPE could end the test program.
        ssize_t written = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool RawExchange::pause(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (stopping_.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !stopping_.load();
}

RawServer::RawServer(std::function<void(RawExchange&)> respond) : respond_(std::move(respond)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("raw server: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is still 0 here, so the system picks a free one and getsockname reads back which.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("raw server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
    stopping_.store(true);
    // The acceptor goes first: once it has ended, no worker or socket can be added while the lists
    // are walked below.
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // Shutting down wakes workers blocked on a socket. The lock is released before the joins,
        // because each worker needs it to finish.
        for (int socket : open_sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
}

std::string RawServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RawServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void RawServer::accept_loop() {
    while (!stopping_.load()) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 10 ms limit lets the loop notice stopping_ even when nobody connects.
        if (::poll(&waiting, 1, 10) <= 0) continue;
        int socket = ::accept(listener_, nullptr, nullptr);
        if (socket < 0) continue;
        {
            std::lock_guard lock(mutex_);
            open_sockets_.push_back(socket);
        }
        workers_.emplace_back([this, socket] {
            std::string request;
            char buffer[4096];
            // Reads until the blank line that ends the headers, which may arrive split over
            // several reads. Body bytes are kept only if they came along with the last read.
            while (request.find("\r\n\r\n") == std::string::npos && !stopping_.load()) {
                pollfd readable{socket, POLLIN, 0};
                if (::poll(&readable, 1, 10) <= 0) continue;
                ssize_t got = ::recv(socket, buffer, sizeof(buffer), 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<size_t>(got));
            }
            if (request.find("\r\n\r\n") != std::string::npos) {
                // Only a request with complete headers gets a number; a peer that leaves earlier
                // is neither counted nor answered.
                int serial = requests_.fetch_add(1);
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(request);
                }
                RawExchange exchange(socket, request, serial, stopping_);
                respond_(exchange);
            }
            // Closing and removing happen under one lock, so the destructor cannot shut down a
            // descriptor number that was already closed and reused.
            std::lock_guard lock(mutex_);
            ::shutdown(socket, SHUT_RDWR);
            ::close(socket);
            std::erase(open_sockets_, socket);
        });
    }
}

}  // namespace zelk::test
