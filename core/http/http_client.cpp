#include "core/http/http_client.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/text/ascii.h"
#include "core/http/body_collector.h"

namespace zelk::core {
namespace {

// libcurl's own read buffer: large pieces mean fewer callbacks on fast links, and with
// four chunk transfers the buffers stay far below the memory the downloads may use.
constexpr long receive_buffer_size = 256 * 1024;

// Must run before the first handle is made, which is why create calls it first. Threads that
// create clients at the same moment wait here until the one initialisation is done.
void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Sorts a failed transfer in two steps. Codes with one meaning at any time come first, so a
// timeout in mid-body stays Timeout; the rest depend on how far the answer got. CURLE_RECV_ERROR,
// for example, is Connect before the head was delivered and Body afterwards.
HttpError::Kind error_kind(CURLcode code, bool body_started) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpError::Kind::Timeout;
    case CURLE_TOO_MANY_REDIRECTS: return HttpError::Kind::Redirect;
    case CURLE_ABORTED_BY_CALLBACK: return HttpError::Kind::Aborted;
    // A redirect to a scheme outside the allowed redirect protocols ends with this code too, and
    // so becomes Request rather than Redirect.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_CONTENT_ENCODING: return HttpError::Kind::Request;
    default: break;
    }
    if (body_started) return HttpError::Kind::Body;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR: return HttpError::Kind::Connect;
    default: return HttpError::Kind::Other;
    }
}

// Connect and Other have no phrase of their own and share the default one.
std::string_view kind_phrase(HttpError::Kind kind) {
    switch (kind) {
    case HttpError::Kind::Timeout: return "operation timed out";
    case HttpError::Kind::Redirect: return "too many redirects";
    case HttpError::Kind::Aborted: return "request aborted";
    case HttpError::Kind::Body: return "error reading response body";
    case HttpError::Kind::Request: return "request refused";
    default: return "error sending request";
    }
}

// libcurl takes an address without a scheme for an http one ("news.example/feed.json" would
// be fetched as http://news.example/feed.json); only an address that says http or https is
// sent anywhere.
bool is_http_address(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.size() >= scheme.size() && text::ascii_iequals(url.substr(0, scheme.size()), scheme)) return true;
    }
    return false;
}

// Builds "phrase for url (...)" and adds ": detail" only when there is a detail, so an abort,
// which passes an empty one, does not end in a dangling colon.
HttpError make_error(HttpError::Kind kind, const std::string& url, std::string_view detail) {
    std::string message = fmt::format("{} for url ({})", kind_phrase(kind), url);
    if (!detail.empty()) message += fmt::format(": {}", detail);
    return HttpError{kind, std::move(message), {}};
}

// Sets the options of one transfer and keeps the first that libcurl refuses. The protocol
// limit and the content-decoding switch are what the downloads' security rests on, so a
// request never goes out with any option silently missing.
class EasyOptions {
public:
    explicit EasyOptions(CURL* easy) : easy_(easy) {}

    // After the first refusal the remaining calls do nothing, so callers can set options in a row
    // and check failure() once at the end. The value passes through a C variadic call, which
    // converts nothing: number options need a real long, hence the 0L, 1L and static_cast<long> at
    // the call sites.
    template <typename Value>
    void set(CURLoption option, Value value) {
        if (failure_) return;
        const CURLcode code = curl_easy_setopt(easy_, option, value);
        if (code == CURLE_OK) return;
        // The lookup gives null for an option this libcurl does not know; the message then carries
        // the option's number.
        const curl_easyoption* known = curl_easy_option_by_id(option);
        failure_ = fmt::format("libcurl refused the option {}: {}", known ? known->name : std::to_string(option),
                               curl_easy_strerror(code));
    }

    // The first refusal, in the words above; nullopt when every option was taken.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    CURL* easy_;
    std::optional<std::string> failure_;
};

// Owns the request's header lines. libcurl keeps only the pointer given as CURLOPT_HTTPHEADER, so
// the list has to live until the transfer is over.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        // A failed append returns null and leaves the old list intact. The result is therefore
        // checked before it replaces `list`; otherwise the lines already added would leak.
        curl_slist* extended = curl_slist_append(list, line.c_str());
        if (!extended) return false;
        list = extended;
        return true;
    }
};

}  // namespace

// One multi handle with the easy handle of its current request: the multi handle lets a stop
// request wake a stalled transfer at once, and its connection cache keeps the connection alive
// for the next request.
struct HttpClient::PooledTransfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // libcurl writes here through the pointer set as CURLOPT_ERRORBUFFER, so the buffer lives
    // beside the handle and not on perform's stack.
    char error_text[CURL_ERROR_SIZE] = {};
    bool used = false;

    PooledTransfer() {
        multi = curl_multi_init();
        easy = curl_easy_init();
        // Without its one-connection limit the handle is not used at all.
        if (multi && curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L) != CURLM_OK) {
            curl_multi_cleanup(multi);
            multi = nullptr;
        }
    }
    ~PooledTransfer() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }

    // An easy handle without settings for the next request (null when libcurl has none to
    // give). A used handle is replaced, not reset: libcurl sizes a handle's receive buffer on its
    // first transfer and refuses a new size from then on, while a reset puts the size it reads
    // by back to 16 KiB, so every request after the first would read in 16 KiB pieces. The
    // connection stays in the multi handle's cache and is reused all the same.
    CURL* fresh_easy() {
        if (used) {
            curl_easy_cleanup(easy);
            easy = curl_easy_init();
        }
        used = true;
        return easy;
    }
    PooledTransfer(const PooledTransfer&) = delete;
    PooledTransfer& operator=(const PooledTransfer&) = delete;
};

// Holds the transfers nobody is using. One that is in use has been moved out of `idle` and belongs
// to its caller alone, so the lock is held only for the hand-over and never during network
// traffic.
struct HttpClient::Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<PooledTransfer>> idle;
};

struct HttpClient::Request {
    enum class Method { Head, Get, Post };
    Method method = Method::Get;
    std::string url;
    std::vector<std::string> headers;
    std::string body;
    bool keep_https_on_redirect = false;
    std::optional<std::chrono::milliseconds> total_timeout = std::nullopt;
};

namespace {

// State of one transfer, shared with libcurl's callbacks.
struct TransferState {
    CURL* easy = nullptr;
    BodyReceiver* receiver = nullptr;
    // Holds the latest response only: after a 301 that was followed by a 200, just the lines of
    // the 200 remain.
    HttpResponseHead head;
    bool head_delivered = false;
    // Tells a receiver that had enough from a real failure, since libcurl reports the same write
    // error for both.
    bool stopped_by_receiver = false;
    // Set by whichever thread requests the stop and read by the one that runs the transfer, hence
    // atomic.
    std::atomic<bool> aborted{false};

    // False when the receiver wants no more.
    bool deliver_head() {
        if (head_delivered) return true;
        // Set before on_head is called, so the receiver sees the head once, even though on_header,
        // on_body and perform may each call this.
        head_delivered = true;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        head.status = static_cast<unsigned>(code);
        if (receiver && receiver->on_head && !receiver->on_head(head)) {
            stopped_by_receiver = true;
            return false;
        }
        return true;
    }
};

// A head that ends the exchange's answers: not an interim 1xx, and not a redirect that
// libcurl is about to follow (it follows every 3xx that names a Location).
bool is_final_head(const TransferState& state) {
    long code = 0;
    curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return false;
    if (code >= 300 && code < 400) {
        // The size test leaves out a bare "Location:" with nothing behind it. A 304 without a
        // Location, for example, is final, while a 302 that names one is not.
        for (const std::string& line : state.head.header_lines) {
            if (line.size() > 9 && text::ascii_iequals(std::string_view(line).substr(0, 9), "location:")) return false;
        }
    }
    return true;
}

// libcurl calls this with one complete line at a time: the status line, the header lines, then the
// empty line that ends the head. Returning anything but the length passed in makes libcurl fail
// the transfer, which is how a refusal by the receiver ends it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.ends_with("\r\n")) {
        line.remove_suffix(2);
    } else if (line.ends_with("\n")) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // A new response begins: a redirect was followed or an interim answer came first.
        state->head = HttpResponseHead{};
        state->head.status_line = std::string(line);
    } else if (!line.empty()) {
        state->head.header_lines.emplace_back(line);
    } else if (is_final_head(*state)) {
        // The head is complete: hand it on now, so that a body that never comes is a body
        // failure of a known answer, not a failed request.
        if (!state->deliver_head()) return 0;
    }
    return length;
}

// Passes one piece of the body on; as in on_header, returning 0 for a piece with bytes in it ends
// the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t length = size * count;
    if (state->aborted.load(std::memory_order_relaxed)) return 0;
    // Does nothing when on_header already delivered the head; otherwise it makes sure that on_head
    // still comes before the first piece.
    if (!state->deliver_head()) return 0;
    // Without a receiver, or without its on_body, the bytes are dropped but reported as taken, so
    // the transfer runs on to its end.
    if (length == 0 || !state->receiver || !state->receiver->on_body) return length;
    if (!state->receiver->on_body(std::span(reinterpret_cast<const std::uint8_t*>(data), length))) {
        state->stopped_by_receiver = true;
        return 0;
    }
    return length;
}

// A result other than zero makes libcurl abort, so a stop also takes effect inside
// curl_multi_perform, between two checks of perform's loop. Relaxed order is enough because no
// other data depends on the flag.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<TransferState*>(user)->aborted.load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {}

// Defined here because destroying `pool_` needs the full Pool type, which the header only
// declares.
HttpClient::~HttpClient() = default;

tl::expected<std::shared_ptr<HttpClient>, HttpError> HttpClient::create(HttpClientOptions options) {
    initialise_curl_once();
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<HttpClient> client(new HttpClient(std::move(options)));
    // Building one transfer up front shows whether libcurl can be used at all.
    auto transfer = client->acquire();
    if (!transfer) return tl::unexpected(HttpError{HttpError::Kind::Other, "cannot initialise libcurl", {}});
    client->release(std::move(transfer));
    return client;
}

// Takes the transfer that was returned last, or builds a new one when none is idle. The new one is
// made outside the lock, so other threads need not wait for it. Returns null when libcurl gives no
// handles.
std::unique_ptr<HttpClient::PooledTransfer> HttpClient::acquire() {
    {
        std::lock_guard lock(pool_->mutex);
        if (!pool_->idle.empty()) {
            auto transfer = std::move(pool_->idle.back());
            pool_->idle.pop_back();
            return transfer;
        }
    }
    auto transfer = std::make_unique<PooledTransfer>();
    if (!transfer->multi || !transfer->easy) return nullptr;
    return transfer;
}

// Keeps the transfer only while there is room. With a limit of 4, a fifth one coming back is
// destroyed and its connection closed; with a limit of 0 nothing is pooled.
void HttpClient::release(std::unique_ptr<PooledTransfer> transfer) {
    std::lock_guard lock(pool_->mutex);
    if (pool_->idle.size() < options_.max_idle_connections) pool_->idle.push_back(std::move(transfer));
}

tl::expected<HttpResponseHead, HttpError> HttpClient::perform(const Request& request, BodyReceiver* receiver,
                                                              std::stop_token stop) {
    if (!is_http_address(request.url)) {
        return tl::unexpected(make_error(HttpError::Kind::Request, request.url, "not an http(s) address"));
    }
    auto transfer = acquire();
    CURL* easy = transfer ? transfer->fresh_easy() : nullptr;
    if (!easy) return tl::unexpected(make_error(HttpError::Kind::Other, request.url, "cannot initialise libcurl"));

    TransferState state;
    state.easy = easy;
    state.receiver = receiver;
    HeaderList headers;
    bool headers_built = true;
    for (const std::string& line : request.headers) headers_built = headers.add(line) && headers_built;
    // Bodies must arrive as sent: no Accept-Encoding is offered and none is undone.
    transfer->error_text[0] = '\0';
    EasyOptions options(easy);
    options.set(CURLOPT_ERRORBUFFER, transfer->error_text);
    options.set(CURLOPT_URL, request.url.c_str());
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    const bool https_only = (options_.keep_https_on_redirect || request.keep_https_on_redirect) &&
                            request.url.size() >= 6 &&
                            text::ascii_iequals(std::string_view(request.url).substr(0, 6), "https:");
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
    options.set(CURLOPT_FOLLOWLOCATION, 1L);
    options.set(CURLOPT_MAXREDIRS, options_.max_redirects);
    options.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.value_or(options_.total_timeout).count()));
    if (options_.tcp_keepalive.count() > 0) {
        options.set(CURLOPT_TCP_KEEPALIVE, 1L);
        options.set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.tcp_keepalive.count()));
        options.set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.tcp_keepalive.count()));
    }
    if (options_.stall_period.count() > 0) {
        options.set(CURLOPT_LOW_SPEED_LIMIT, options_.stall_bytes_per_second);
        options.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_period.count()));
    }
    if (options_.certificate_authorities) options.set(CURLOPT_CAINFO, options_.certificate_authorities->c_str());
    options.set(CURLOPT_MAXAGE_CONN, static_cast<long>(options_.idle_timeout.count()));
    if (options_.user_agent) options.set(CURLOPT_USERAGENT, options_.user_agent->c_str());
    options.set(CURLOPT_BUFFERSIZE, receive_buffer_size);
    options.set(CURLOPT_HEADERFUNCTION, on_header);
    options.set(CURLOPT_HEADERDATA, &state);
    options.set(CURLOPT_WRITEFUNCTION, on_body);
    options.set(CURLOPT_WRITEDATA, &state);
    options.set(CURLOPT_NOPROGRESS, 0L);
    options.set(CURLOPT_XFERINFOFUNCTION, on_progress);
    options.set(CURLOPT_XFERINFODATA, &state);
    switch (request.method) {
    case Request::Method::Head: options.set(CURLOPT_NOBODY, 1L); break;
    case Request::Method::Get: options.set(CURLOPT_HTTPGET, 1L); break;
    case Request::Method::Post:
        options.set(CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        options.set(CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        // Small forms need no round trip for "100 Continue".
        headers_built = headers.add("Expect:") && headers_built;
        break;
    }
    options.set(CURLOPT_HTTPHEADER, headers.list);
    if (options.failure() || !headers_built) {
        release(std::move(transfer));
        return tl::unexpected(make_error(HttpError::Kind::Request, request.url,
                                         options.failure() ? *options.failure() : "cannot build the request headers"));
    }

    CURLM* multi = transfer->multi;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return tl::unexpected(make_error(HttpError::Kind::Other, request.url, "cannot start the transfer"));
    }
    CURLcode result = CURLE_OK;
    bool finished = false;
    {
        std::stop_callback wake(stop, [&] {
            state.aborted.store(true);
            curl_multi_wakeup(multi);
        });
        while (!finished && !state.aborted.load()) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    finished = true;
                }
            }
            if (finished || state.aborted.load()) break;
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
    curl_multi_remove_handle(multi, easy);
    std::string detail = transfer->error_text[0] ? transfer->error_text : curl_easy_strerror(result);
    // The header list dies with this call; a handle that still points at it is not reused.
    if (curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr) == CURLE_OK) release(std::move(transfer));

    if (state.stopped_by_receiver) return std::move(state.head);
    // A stop that comes after the transfer completed does not undo it.
    if (finished && result == CURLE_OK) {
        state.deliver_head();
        return std::move(state.head);
    }
    if (state.aborted.load()) return tl::unexpected(make_error(HttpError::Kind::Aborted, request.url, ""));
    if (!finished) return tl::unexpected(make_error(HttpError::Kind::Other, request.url, "transfer failed"));
    return tl::unexpected(make_error(error_kind(result, state.head_delivered), request.url, detail));
}

tl::expected<HttpResponseHead, HttpError> HttpClient::head(const std::string& url, std::stop_token stop) {
    Request request{Request::Method::Head, url, {}, {}};
    return perform(request, nullptr, std::move(stop));
}

tl::expected<HttpResponseHead, HttpError> HttpClient::get(const std::string& url,
                                                          const std::vector<std::string>& headers,
                                                          BodyReceiver& receiver, std::stop_token stop) {
    return get(GetRequest{url, headers}, receiver, std::move(stop));
}

tl::expected<HttpResponseHead, HttpError> HttpClient::get(const GetRequest& request, BodyReceiver& receiver,
                                                          std::stop_token stop) {
    return perform(Request{Request::Method::Get, request.url, request.headers, {}, request.keep_https_on_redirect,
                           request.total_timeout},
                   &receiver, std::move(stop));
}

tl::expected<HttpResponseHead, HttpError> HttpClient::post(const std::string& url, std::string_view content_type,
                                                           std::string body, BodyReceiver& receiver,
                                                           std::stop_token stop) {
    Request request{Request::Method::Post, url, {fmt::format("Content-Type: {}", content_type)}, std::move(body)};
    return perform(request, &receiver, std::move(stop));
}

tl::expected<HttpBytesResponse, HttpError> HttpClient::collect(const Request& request, std::uint64_t max_body,
                                                               std::stop_token stop) {
    BodyCollector collector(max_body, BodyWanted::Always);
    // perform runs to its end while the arguments are evaluated, so the collector has received the
    // whole body before finish looks at the outcome.
    return collector.finish(perform(request, &collector.receiver(), std::move(stop)), request.url);
}

tl::expected<HttpBytesResponse, HttpError> HttpClient::get_bytes(const std::string& url, std::uint64_t max_body,
                                                                 std::stop_token stop) {
    return collect(Request{Request::Method::Get, url, {}, {}}, max_body, std::move(stop));
}

tl::expected<HttpBytesResponse, HttpError> HttpClient::get_bytes(const std::string& url,
                                                                 const std::vector<std::string>& headers,
                                                                 std::uint64_t max_body, std::stop_token stop) {
    return get_bytes(GetRequest{url, headers}, max_body, std::move(stop));
}

tl::expected<HttpBytesResponse, HttpError> HttpClient::get_bytes(const GetRequest& request, std::uint64_t max_body,
                                                                 std::stop_token stop) {
    return collect(Request{Request::Method::Get, request.url, request.headers, {}, request.keep_https_on_redirect,
                           request.total_timeout},
                   max_body, std::move(stop));
}

}  // namespace zelk::core
