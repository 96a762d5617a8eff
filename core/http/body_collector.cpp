/*
 * Collects a streamed HTTP answer into one memory buffer with an upper limit. The client drives
 * the two receiver callbacks during the request, and finish() afterwards turns the flags and bytes
 * they left behind into a response or an error. fetch_whole_body uses this once with its own
 * client and names the stage that failed.
 */
#include "core/http/body_collector.h"

#include <fmt/format.h>

namespace zelk::core {

BodyCollector::BodyCollector(std::uint64_t max_body, BodyWanted wanted) : max_body_(max_body), wanted_(wanted) {
    // Both callbacks hold `this`, so a copied collector would write into the original; this is why
    // copying is deleted.
    receiver_.on_head = [this](const HttpResponseHead& head) {
        head_arrived_ = true;
        return wanted_ == BodyWanted::Always || head.is_success();
    };
    receiver_.on_body = [this](std::span<const std::uint8_t> piece) {
        // The stored size never exceeds the limit, so the subtraction cannot wrap, while a sum
        // could. With a limit of 10 and 8 bytes held, a piece of 3 is refused whole and a piece of
        // 2 fits.
        if (piece.size() > max_body_ - response_.body.size()) {
            too_long_ = true;
            return false;
        }
        response_.body.insert(response_.body.end(), piece.begin(), piece.end());
        return true;
    };
}

tl::expected<HttpBytesResponse, HttpError> BodyCollector::finish(tl::expected<HttpResponseHead, HttpError> head,
                                                                 const std::string& url) {
    if (!head) return tl::unexpected(std::move(head.error()));
    if (too_long_)
        return tl::unexpected(HttpError{
            HttpError::Kind::Body,
            fmt::format("error reading response body for url ({}): body longer than {} bytes", url, max_body_),
            {}});
    response_.head = std::move(*head);
    // Moves the collected answer out, so finish() is good for one call.
    return std::move(response_);
}

tl::expected<HttpBytesResponse, FetchError> fetch_whole_body(const std::string& url,
                                                             std::chrono::milliseconds time_limit,
                                                             std::uint64_t max_body) {
    HttpClientOptions options;
    options.user_agent.reset();
    options.connect_timeout = time_limit;
    options.total_timeout = time_limit;
    auto client = HttpClient::create(options);
    if (!client) return tl::unexpected(FetchError{FetchStage::Client, std::move(client.error())});
    BodyCollector collector(max_body, BodyWanted::Always);
    auto response = collector.finish((*client)->get(url, {}, collector.receiver()), url);
    if (!response)
        return tl::unexpected(
            FetchError{collector.head_arrived() ? FetchStage::Body : FetchStage::Request, std::move(response.error())});
    return std::move(*response);
}

}  // namespace zelk::core
