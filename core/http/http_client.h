#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/core_error.h"
#include "core/http/http_response.h"

namespace zelk::core {

// How a client talks to servers. Every request of one client uses the same settings.
struct HttpClientOptions {
    // Sent as User-Agent; no such header at all when absent.
    std::optional<std::string> user_agent;
    std::chrono::milliseconds connect_timeout{30'000};
    // From sending a request until its body has been read to the end; zero means no limit.
    std::chrono::milliseconds total_timeout{300'000};
    // TCP keep-alive probe interval; zero switches keep-alive probes off.
    std::chrono::seconds tcp_keepalive{60};
    // Idle connections kept for reuse (each pooled transfer keeps at most one, so this
    // also bounds the idle connections to any one host).
    std::size_t max_idle_connections = 4;
    // Idle connections older than this are closed instead of reused.
    std::chrono::seconds idle_timeout{90};
    // Redirects followed in a row; one more fails the request.
    long max_redirects = 10;
    // When set, a request to an https address follows redirects only to https addresses; a
    // redirect to plain http fails the request with Kind::Request.
    bool keep_https_on_redirect = false;
    // Aborts a transfer (Kind::Timeout) once fewer than `stall_bytes_per_second` bytes a
    // second arrived for `stall_period`; a zero period switches the guard off.
    long stall_bytes_per_second = 1;
    std::chrono::seconds stall_period{0};
    // Certificates trusted in place of the system's store (a PEM file); the system's store
    // when absent. Certificates are always checked.
    std::optional<std::string> certificate_authorities;
};

// A whole body held in memory, with the head it came with.
struct HttpBytesResponse {
    HttpResponseHead head;
    std::vector<std::uint8_t> body;
};


// Receives one streamed response. `on_head` is called once with the final head before the
// first body byte (also for an empty body); `on_body` with each piece as it arrives. Either
// returns false to end the transfer there; the request then succeeds with the head seen.
struct BodyReceiver {
    std::function<bool(const HttpResponseHead&)> on_head;
    std::function<bool(std::span<const std::uint8_t>)> on_body;
};

// One GET with settings of its own beside the client's.
struct GetRequest {
    std::string url;
    // Extra request header lines ("Accept: application/json"); a User-Agent line takes the
    // place of the client's.
    std::vector<std::string> headers;
    // Follows redirects of an https address to https addresses only, as the client option
    // of that name does for every request.
    bool keep_https_on_redirect = false;
    // In place of the client's total time-out for this request alone; zero means no limit.
    std::optional<std::chrono::milliseconds> total_timeout = std::nullopt;
};

// An HTTP client on libcurl for http and https only. It never asks for a content encoding
// and never decodes one: callers hash and verify the bytes exactly as sent. Connections are
// pooled and reused between requests; a client may be used from several threads at once.
// Every request can be aborted through its stop token, also while the transfer stalls.
class HttpClient {
public:
    // Fails with an HttpError when libcurl cannot be set up.
    static tl::expected<std::shared_ptr<HttpClient>, HttpError> create(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpClientOptions& options() const { return options_; }

    // HEAD: the final response's head; no body is read. Fails with an HttpError when the URL
    // is refused, no connection can be made, a time limit runs out or a redirect is too many.
    tl::expected<HttpResponseHead, HttpError> head(const std::string& url, std::stop_token stop = {});

    // GET, body streamed to `receiver`, with extra request header lines ("Range: bytes=0-99").
    // Fails as `head` does, and with Kind::Body when the body breaks off, Kind::Aborted when
    // `stop` is requested.
    tl::expected<HttpResponseHead, HttpError> get(const std::string& url, const std::vector<std::string>& headers,
                                                  BodyReceiver& receiver, std::stop_token stop = {});
    tl::expected<HttpResponseHead, HttpError> get(const GetRequest& request, BodyReceiver& receiver,
                                                  std::stop_token stop = {});

    // GET into memory; a body longer than `max_body` bytes fails with Kind::Body.
    tl::expected<HttpBytesResponse, HttpError> get_bytes(const std::string& url, std::uint64_t max_body,
                                                         std::stop_token stop = {});
    // The same with extra request header lines ("Accept: application/json").
    tl::expected<HttpBytesResponse, HttpError> get_bytes(const std::string& url, const std::vector<std::string>& headers,
                                                         std::uint64_t max_body, std::stop_token stop = {});
    tl::expected<HttpBytesResponse, HttpError> get_bytes(const GetRequest& request, std::uint64_t max_body,
                                                         std::stop_token stop = {});

    // POST of `body` sent with that Content-Type, the answer streamed to `receiver` as `get`
    // streams it; fails as `get` does.
    tl::expected<HttpResponseHead, HttpError> post(const std::string& url, std::string_view content_type,
                                                   std::string body, BodyReceiver& receiver, std::stop_token stop = {});

private:
    struct PooledTransfer;
    struct Request;

    explicit HttpClient(HttpClientOptions options);
    std::unique_ptr<PooledTransfer> acquire();
    void release(std::unique_ptr<PooledTransfer> transfer);
    tl::expected<HttpResponseHead, HttpError> perform(const Request& request, BodyReceiver* receiver,
                                                      std::stop_token stop);
    tl::expected<HttpBytesResponse, HttpError> collect(const Request& request, std::uint64_t max_body,
                                                       std::stop_token stop);

    HttpClientOptions options_;
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

}  // namespace zelk::core
