#include "core/services/news_feed.h"

#include <fmt/format.h>

#include "base/result.h"
#include "core/http/body_collector.h"
#include "core/json/json_document.h"
#include "core/json/record_json.h"

namespace zelk::core {

namespace {

// Far above any real feed; a longer body is refused instead of filling the memory.
constexpr std::uint64_t max_news_document = 8 * 1024 * 1024;

}  // namespace

tl::expected<std::vector<NewsItem>, std::string> parse_news_document(std::string_view text) {
    const nlohmann::json document = ZELK_TRY(parse_json_document(text, DuplicateKeys::Refuse, record_list_key<NewsDocument>()));
    // Every item is checked even when success is false: a broken document is broken either way.
    auto feed = read_record_json<NewsDocument>(document);
    if (!feed) return tl::unexpected(record_fault_text(feed.error(), "a news document object"));
    if (!feed->success) feed->data.clear();
    return std::move(feed->data);
}

tl::expected<std::vector<NewsItem>, std::string> fetch_news(const Config& config, const NewsFeedOptions& options) {
    // Without a configured address the answer is a successful empty list and no request is made.
    if (!config.ui.news_feed_url) return std::vector<NewsItem>{};
    const std::string& url = *config.ui.news_feed_url;
    // The status is not judged: an error page that carries a feed document still counts.
    auto response = fetch_whole_body(url, options.timeout, max_news_document);
    // The stage picks the wording: a Client failure passes its message on unchanged, a Request
    // failure counts as fetching, and any remaining stage as parsing.
    if (!response) {
        const FetchError& failure = response.error();
        if (failure.stage == FetchStage::Client) return tl::unexpected(failure.error.message);
        if (failure.stage == FetchStage::Request)
            return tl::unexpected(fmt::format("Failed to fetch news: {}", failure.error.message));
        return tl::unexpected(fmt::format("Failed to parse news: {}", failure.error.message));
    }
    // A view over the response's bytes, valid while response lives. The items own their strings,
    // so they may outlast it.
    const std::string_view body(reinterpret_cast<const char*>(response->body.data()), response->body.size());
    auto items = parse_news_document(body);
    if (!items) return tl::unexpected(fmt::format("Failed to parse news: error decoding response body: {}", items.error()));
    return items;
}

}  // namespace zelk::core
