#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/config/config.h"
#include "core/json/record_fields.h"

namespace zelk::core {

// One item of the operator's news feed, handed to the page as it stands.
struct NewsItem {
    std::optional<std::int32_t> id;
    std::string title;
    std::optional<std::string> content;
    std::optional<std::string> author;
    std::string category;
    std::optional<std::string> image_url;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    std::optional<std::int32_t> published;
    std::optional<std::string> url;
    bool operator==(const NewsItem&) const = default;
};

template <>
struct RecordFields<NewsItem> {
    ZELK_RECORD_NAME(NewsItem);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.optional("id", r.id);
        v.required("title", r.title);
        v.optional("content", r.content);
        v.optional("author", r.author);
        v.required("category", r.category);
        v.optional("image_url", r.image_url);
        v.optional("created_at", r.created_at);
        v.optional("updated_at", r.updated_at);
        v.optional("published", r.published);
        v.optional("url", r.url);
    }
};

// The feed document as the operator's server sends it.
struct NewsDocument {
    bool success = false;
    std::vector<NewsItem> data;
};

template <>
struct RecordFields<NewsDocument> {
    ZELK_RECORD_NAME(NewsDocument);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("success", r.success);
        v.required("data", r.data);
    }
};

// The items of a feed document (an object with the boolean "success" and the array "data";
// no items when success is false). Fails with a text naming the fault, never quoting the
// document: wrong JSON, a key given twice, a missing field, a value of another type, a
// fraction or a number outside 32 bits in an integer field.
tl::expected<std::vector<NewsItem>, std::string> parse_news_document(std::string_view text);

struct NewsFeedOptions {
    // From connecting until the end of the answer's body.
    std::chrono::milliseconds timeout{10'000};
};

// The feed at the ui section's news_feed_url; no items without one. Fails with "Failed to
// fetch news: {}" when no answer comes, "Failed to parse news: {}" when its body cannot be
// read or is no feed document. The status of the answer is not judged.
tl::expected<std::vector<NewsItem>, std::string> fetch_news(const Config& config, const NewsFeedOptions& options = {});

}  // namespace zelk::core
