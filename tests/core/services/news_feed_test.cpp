/*
 * Checks the news feed in two stages: turning a JSON document into NewsItem records, and fetching
 * such a document over HTTP. The parsing tests call parse_news_document directly with literal text
 * and compare either the complete list or the exact error. The fetching tests go through
 * fetch_news against a local server whose routes misbehave in different ways. Errors are returned
 * as text, and the tests that look at the log expect it to stay empty.
 */
#include "core/json/record_json.h"
#include "core/services/news_feed.h"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "support/fault_server.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using namespace std::chrono_literals;

// Sets the two fields that every item must have; the optional ones stay absent, as in a document
// that leaves them out or gives null.
NewsItem titled(std::string title, std::string category) {
    NewsItem item;
    item.title = std::move(title);
    item.category = std::move(category);
    return item;
}

TEST(NewsDocument, TakesTheItemsInDocumentOrder) {
    NewsItem full = titled("Maintenance", "notice");
    // The lowest signed 32-bit value; published below takes the highest, so both ends of the range
    // are shown to be accepted.
    full.id = -2147483648;
    full.content = "<b>Down</b>";
    full.author = "";
    full.image_url = "http://127.0.0.1/a.png";
    full.created_at = "2024-01-02";
    full.updated_at = "2024-01-03";
    full.published = 2147483647;
    full.url = "http://127.0.0.1/news/1";
    NewsItem bare = titled("Event", "event");

    struct Case {
        std::string text;
        std::vector<NewsItem> items;
    };
    // The order of success and data in the document does not matter, and white space after the end
    // is allowed. With success false the items are dropped and the result is an empty list, not an
    // error. Repeated keys are tolerated only inside values that are ignored; in the record itself
    // they are refused.
    const Case cases[] = {
        {R"({"success": true, "data": []})", {}},
        {R"({"success": false, "data": [{"title": "a", "category": "b"}]})", {}},
        {R"({"data": [{"title": "Event", "category": "event"}], "success": true} )"
         "\n\t\r ",
         {bare}},
        // The later item comes first, as the document has it; nulls are absent values.
        {R"({"success": true, "meta": {"page": 1}, "data": [
            {"title": "Maintenance", "category": "notice", "id": -2147483648, "content": "<b>Down</b>", "author": "",
             "image_url": "http://127.0.0.1/a.png", "created_at": "2024-01-02", "updated_at": "2024-01-03",
             "published": 2147483647, "url": "http://127.0.0.1/news/1", "extra": [1, 2]},
            {"title": "Event", "category": "event", "id": null, "content": null, "published": null}]})",
         {full, bare}},
        // Keys outside the table are ignored with all they hold, a key repeated inside them too.
        {R"({"success": true, "meta": {"page": 1, "page": 2}, "data": [
            {"title": "Event", "category": "event", "extra": {"a": 1, "a": [{"b": 1, "b": 2}]}}]})",
         {bare}},
        // Only the document's own "data" holds the records.
        {R"({"success": true, "data": [{"title": "Event", "category": "event", "data": [{"c": 1, "c": 2}]}],
             "meta": {"data": [{"d": 1, "d": 2}]}})",
         {bare}},
    };
    for (const Case& c : cases) {
        auto items = parse_news_document(c.text);
        ASSERT_TRUE(items) << c.text << ": " << items.error();
        EXPECT_EQ(*items, c.items) << c.text;
    }
}

TEST(NewsDocument, RefusesTheWholeFeedForOneFault) {
    // Puts the members under test in a second item after a valid one, so an error shows that the
    // good item does not survive alone. Doubled braces are literal ones in fmt, which makes the
    // triple brace an object around the inserted text.
    auto with_item = [](std::string_view members) {
        return fmt::format(R"({{"success": true, "data": [{{"title": "a", "category": "b"}}, {{{}}}]}})", members);
    };
    struct Case {
        std::string text;
        std::string error;
    };
    // Integers are strict: 2147483648 is one too many, and 1.0 is refused although it is whole. An
    // unknown key is ignored once but refused when the item repeats it. data is required even when
    // success is false. The truncated text reports its duplicate key because that comes before the
    // broken end. In the last case the second object opens at column 31, after 29 characters of
    // document and one space.
    const Case cases[] = {
        {with_item(R"("title": "t", "category": "c", "published": true)"),
         "invalid type for `published`: boolean, expected a signed 32-bit integer"},
        {with_item(R"("title": "t", "category": "c", "id": 2147483648)"),
         "invalid value for `id`: integer out of range, expected a signed 32-bit integer"},
        {with_item(R"("title": "t", "category": "c", "id": -2147483649)"),
         "invalid value for `id`: integer out of range, expected a signed 32-bit integer"},
        {with_item(R"("title": "t", "category": "c", "id": 1.0)"),
         "invalid type for `id`: floating point number, expected a signed 32-bit integer"},
        {with_item(R"("title": "t", "category": "c", "id": "1")"),
         "invalid type for `id`: string, expected a signed 32-bit integer"},
        {with_item(R"("title": 5, "category": "c")"), "invalid type for `title`: integer, expected a string"},
        {with_item(R"("title": null, "category": "c")"), "invalid type for `title`: null, expected a string"},
        {with_item(R"("title": "t")"), "missing field `category`"},
        {with_item(R"("title": "t", "category": "c", "title": "u")"), "duplicate field `title`"},
        {with_item(R"("title": "t", "category": "c", "extra": 1, "extra": 1)"), "duplicate field `extra`"},
        // The first fault is the one reported, and reading stops there.
        {R"({"success": true, "success": true, "data": [)", "duplicate field `success`"},
        {R"({"success": true, "success": true, "data": []})", "duplicate field `success`"},
        {R"({"success": false})", "missing field `data`"},
        {R"({"success": true, "data": null})", "invalid type for `data`: null, expected an array"},
        {R"({"success": "yes", "data": []})", "invalid type for `success`: string, expected a boolean"},
        {R"({"success": true, "data": ["a"]})", "invalid type for an item of `data`: string, expected an object"},
        {R"([true, []])", "invalid type: array, expected a news document object"},
        {R"({"success": true, "data": []} {})",
         "parse error at line 1, column 31: syntax error while parsing value - unexpected '{'; expected end of input"},
    };
    for (const Case& c : cases) {
        auto items = parse_news_document(c.text);
        ASSERT_FALSE(items) << c.text;
        EXPECT_EQ(items.error(), c.error) << c.text;
    }
}

TEST(NewsDocument, JsonFormWritesAllTenKeysWithNulls) {
    NewsItem item = titled("T", "C");
    item.id = 7;
    // Zero is a present value and must be written as 0, while absent fields become null instead of
    // being left out.
    item.published = 0;
    EXPECT_EQ(core::record_json(std::vector<NewsItem>{item}).dump(),
              R"([{"id":7,"title":"T","content":null,"author":null,"category":"C","image_url":null,)"
              R"("created_at":null,"updated_at":null,"published":0,"url":null}])");
    EXPECT_EQ(core::record_json(std::vector<NewsItem>{}).dump(), "[]");
}

class NewsFeedTest : public ::testing::Test {
protected:
    // Declared before the server together with the mutex. Members are destroyed in reverse order,
    // so both still exist while the server with its handlers goes away.
    std::vector<std::string> user_agents;
    std::mutex mutex;
    test::FaultServer server{[this](httplib::Server& routes) {
        // Holds the request without answering for longer than the client's timeout. Polling
        // stopping() lets the handler end when the server shuts down.
        routes.Get("/hang", [this](const httplib::Request&, httplib::Response&) {
            while (!server.stopping()) std::this_thread::sleep_for(5ms);
        });
        // Sends a valid feed under status 500, so a client that judged by the status would lose
        // the item.
        routes.Get("/error-with-feed", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.status = 500;
            response.set_content(R"({"success": true, "data": [{"title": "Up again", "category": "notice"}]})",
                                 "application/json");
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("<html><body>Not Found</body></html>", "text/html");
        });
        // The document is well-formed JSON of a little over 8 MiB, so the error expected for it
        // must come from reading the body and not from parsing.
        routes.Get("/huge", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"success": true, "data": [], "pad": ")" + std::string(8 * 1024 * 1024, 'x') + "\"}",
                                 "application/json");
        });
    }};
    log::Capture capture;

    // Handlers run on the server's threads, hence the lock. httplib gives an empty string for an
    // absent header, so each recorded request adds an entry and the list also counts requests.
    void record(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        user_agents.push_back(request.get_header_value("User-Agent"));
    }

    // Starts from the default configuration and changes only the feed address; nullopt stands for
    // no address set. The 300 ms timeout keeps the hanging route from slowing the tests.
    tl::expected<std::vector<NewsItem>, std::string> fetch(std::optional<std::string> url) {
        Config config = default_config();
        config.ui.news_feed_url = std::move(url);
        return fetch_news(config, NewsFeedOptions{300ms});
    }
};

TEST_F(NewsFeedTest, UsesTheDocumentOfAnyStatusAndSendsNoUserAgent) {
    auto items = fetch(server.url() + "/error-with-feed");
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(*items, std::vector<NewsItem>{titled("Up again", "notice")});
    EXPECT_EQ(user_agents, std::vector<std::string>{""});

    // With no address configured there is nothing to fetch, which counts as success with an empty
    // list and is not logged.
    items = fetch(std::nullopt);
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->empty());
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(NewsFeedTest, NamesWhetherTheAnswerNeverCameOrCouldNotBeRead) {
    test::TempDir folder;
    test::write_file(folder / "news.json", R"({"success": true, "data": [{"title": "local", "category": "x"}]})");
    struct Case {
        std::string url;
        std::string error_start;
    };
    // "Failed to fetch" means that no answer came, "Failed to parse" that one came but its body
    // was unusable. The 404 page falls in the second group: its status is not looked at, and its
    // HTML fails as JSON at the very first character.
    const Case cases[] = {
        {server.url() + "/missing", "Failed to parse news: error decoding response body: parse error at line 1, column 1"},
        {server.url() + "/huge", "Failed to parse news: error reading response body"},
        {server.url() + "/hang", "Failed to fetch news: operation timed out"},
        // Only http and https are spoken: a local file is never read.
        {"file://" + (folder / "news.json").string(), "Failed to fetch news: request refused"},
        {"", "Failed to fetch news: "},
    };
    for (const Case& c : cases) {
        auto items = fetch(c.url);
        ASSERT_FALSE(items) << c.url;
        // Compares only the beginning, because the rest of the message can carry details such as
        // the address.
        EXPECT_TRUE(items.error().starts_with(c.error_start)) << items.error();
    }
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(NewsFeedTest, AnAddressWithoutASchemeIsNotFetched) {
    // The same server that answers a feed under its full address.
    const std::string full = server.url() + "/error-with-feed";
    // Skips the three characters of the separator, leaving host, port and path.
    const std::string bare = full.substr(full.find("://") + 3);
    auto items = fetch(bare);
    ASSERT_FALSE(items) << "fetched as " << full;
    EXPECT_EQ(items.error(), "Failed to fetch news: request refused for url (" + bare + "): not an http(s) address");
    // Has to come before the last fetch, which reaches the server and adds an entry. That fetch
    // then shows that the missing scheme alone was the reason for the refusal.
    EXPECT_TRUE(user_agents.empty()) << "a request reached the server";
    ASSERT_TRUE(fetch(full)) << "the full address still works";
}

}  // namespace
}  // namespace zelk::core
