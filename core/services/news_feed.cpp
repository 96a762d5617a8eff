#include "core/services/news_feed.h"

#include <fmt/format.h>

#include "base/result.h"
#include "core/http/body_collector.h"
#include "core/json/json_document.h"

namespace zelk::core {

namespace {

// Far above any real feed; a longer body is refused instead of filling the memory.
constexpr std::uint64_t max_news_document = 8 * 1024 * 1024;

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

tl::expected<NewsItem, std::string> read_item(const nlohmann::json& object) {
    if (!object.is_object())
        return tl::unexpected(fmt::format("invalid type for an item of `data`: {}, expected an object",
                                          json_type_text(object)));
    auto field = [&](std::string_view name) { return find_member(object, name); };
    NewsItem item;
    item.id = ZELK_TRY(optional_int32(field("id"), "id"));
    item.title = ZELK_TRY(required_text(field("title"), "title"));
    item.content = ZELK_TRY(optional_text(field("content"), "content"));
    item.author = ZELK_TRY(optional_text(field("author"), "author"));
    item.category = ZELK_TRY(required_text(field("category"), "category"));
    item.image_url = ZELK_TRY(optional_text(field("image_url"), "image_url"));
    item.created_at = ZELK_TRY(optional_text(field("created_at"), "created_at"));
    item.updated_at = ZELK_TRY(optional_text(field("updated_at"), "updated_at"));
    item.published = ZELK_TRY(optional_int32(field("published"), "published"));
    item.url = ZELK_TRY(optional_text(field("url"), "url"));
    return item;
}

}  // namespace

nlohmann::ordered_json news_json(const std::vector<NewsItem>& items) {
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    for (const NewsItem& item : items) {
        nlohmann::ordered_json entry;
        entry["id"] = or_null(item.id);
        entry["title"] = item.title;
        entry["content"] = or_null(item.content);
        entry["author"] = or_null(item.author);
        entry["category"] = item.category;
        entry["image_url"] = or_null(item.image_url);
        entry["created_at"] = or_null(item.created_at);
        entry["updated_at"] = or_null(item.updated_at);
        entry["published"] = or_null(item.published);
        entry["url"] = or_null(item.url);
        answer.push_back(std::move(entry));
    }
    return answer;
}

tl::expected<std::vector<NewsItem>, std::string> parse_news_document(std::string_view text) {
    const nlohmann::json document = ZELK_TRY(parse_json_document(text, DuplicateKeys::Refuse, "data"));
    if (!document.is_object())
        return tl::unexpected(fmt::format("invalid type: {}, expected a news document object", json_type_text(document)));
    const bool success = ZELK_TRY(required_boolean(find_member(document, "success"), "success"));
    const nlohmann::json* data = find_member(document, "data");
    if (!data) return tl::unexpected(std::string("missing field `data`"));
    if (!data->is_array())
        return tl::unexpected(fmt::format("invalid type for `data`: {}, expected an array", json_type_text(*data)));
    // Every item is checked even when success is false: a broken document is broken either way.
    std::vector<NewsItem> items;
    for (const nlohmann::json& object : *data) items.push_back(ZELK_TRY(read_item(object)));
    if (!success) items.clear();
    return items;
}

tl::expected<std::vector<NewsItem>, std::string> fetch_news(const Config& config, const NewsFeedOptions& options) {
    if (!config.ui.news_feed_url) return std::vector<NewsItem>{};
    const std::string& url = *config.ui.news_feed_url;
    // The status is not judged: an error page that carries a feed document still counts.
    auto response = fetch_whole_body(url, options.timeout, max_news_document);
    if (!response) {
        const FetchError& failure = response.error();
        if (failure.stage == FetchStage::Client) return tl::unexpected(failure.error.message);
        if (failure.stage == FetchStage::Request)
            return tl::unexpected(fmt::format("Failed to fetch news: {}", failure.error.message));
        return tl::unexpected(fmt::format("Failed to parse news: {}", failure.error.message));
    }
    const std::string_view body(reinterpret_cast<const char*>(response->body.data()), response->body.size());
    auto items = parse_news_document(body);
    if (!items) return tl::unexpected(fmt::format("Failed to parse news: error decoding response body: {}", items.error()));
    return items;
}

}  // namespace zelk::core
