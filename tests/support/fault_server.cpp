/*
 * Runs two kinds of loopback test server, each on threads of its own that end when the object is
 * destroyed. FaultServer lets cpp-httplib handle the protocol, while RawServer accepts sockets
 * itself, reads one request per connection on a worker thread and hands it to the callback as a
 * RawExchange. Shutdown in both rests on stopping_, which is set first and polled by the loops
 * that wait, so that the joins can finish.
 */
#include "support/fault_server.h"

#include <chrono>
#include <stdexcept>

namespace zelk::test {

FaultServer::FaultServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fault server cannot bind");
    // The port is bound before the thread starts, so a failed bind throws with no thread to join.
    // The constructor then waits until the server runs, so url() can be used as soon as it
    // returns.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FaultServer::~FaultServer() {
    stopping_.store(true);
    server_.stop();
    thread_.join();
}

std::string FaultServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The socket does not wait: a send blocked on a peer that reads nothing would hold the
// server's destructor, as Winsock's shutdown does not end it the way Linux's does.
bool RawExchange::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping_.load()) return false;
        const std::ptrdiff_t written = loopback::send(socket_, bytes.data(), bytes.size());
        if (written > 0) {
            // A send may take only part of the data: if 4 of 10 bytes go, the loop carries on with
            // the other 6.
            bytes.remove_prefix(static_cast<size_t>(written));
        } else if (written < 0 && loopback::would_block()) {
            loopback::wait_writable(socket_, 10);
        } else {
            return false;
        }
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

// listener_ is declared before port_, so it is already open when port_of asks for its port. The
// acceptor starts in the body, once all members exist.
RawServer::RawServer(std::function<void(RawExchange&)> respond)
    : respond_(std::move(respond)), listener_(loopback::listening(64)), port_(loopback::port_of(listener_)) {
    acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
    stopping_.store(true);
    // Joined first, so that workers_ and open_sockets_ gain nothing more. The sockets are then
    // shut down to wake workers busy with a peer, and the workers are joined with the mutex free,
    // since each takes it to finish.
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (loopback::Socket socket : open_sockets_) loopback::shut_down(socket);
    }
    for (auto& worker : workers_) worker.join();
    loopback::close(listener_);
}

std::string RawServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RawServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void RawServer::accept_loop() {
    while (!stopping_.load()) {
        if (!loopback::wait_readable(listener_, 10)) continue;
        const loopback::Socket socket = loopback::accept(listener_);
        if (socket == loopback::kNoSocket) continue;
        // RawExchange::send relies on this: a full socket buffer must report would_block rather
        // than block the worker.
        loopback::set_non_blocking(socket);
        {
            std::lock_guard lock(mutex_);
            open_sockets_.push_back(socket);
        }
        // workers_ needs no lock: only the acceptor thread adds to it, and the destructor reads it
        // after joining that thread.
        workers_.emplace_back([this, socket] {
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && !stopping_.load()) {
                if (!loopback::wait_readable(socket, 10)) continue;
                const std::ptrdiff_t got = loopback::receive(socket, buffer, sizeof(buffer));
                if (got < 0 && loopback::would_block()) continue;
                // Zero means the peer closed its side. A connection that ends before the blank
                // line is neither counted nor answered.
                if (got <= 0) break;
                request.append(buffer, static_cast<size_t>(got));
            }
            if (request.find("\r\n\r\n") != std::string::npos) {
                // fetch_add gives the value before the increment, so the first request has serial
                // 0.
                int serial = requests_.fetch_add(1);
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(request);
                }
                RawExchange exchange(socket, request, serial, stopping_);
                // Called without the mutex, so callbacks for different connections can run at the
                // same time and may call received().
                respond_(exchange);
            }
            // Closing and erasing happen under one lock, so the destructor never shuts down a
            // descriptor that is already closed and perhaps reused.
            std::lock_guard lock(mutex_);
            loopback::shut_down(socket);
            loopback::close(socket);
            std::erase(open_sockets_, socket);
        });
    }
}

}  // namespace zelk::test
