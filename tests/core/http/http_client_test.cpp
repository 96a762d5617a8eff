/*
 * Exercises the HTTP client against local servers: nginx for ordinary answers, redirects and
 * connection reuse, a raw server for stalled or cut bodies, and a routed one for a form post.
 * Failures are told apart by the error's kind, while a status such as 404 counts as a normal
 * result. Bodies reach the caller either piece by piece through a receiver or gathered under a
 * size cap.
 */
#include "core/http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/http/body_collector.h"
#include "core/http/body_text.h"
#include "core/http/http_response.h"
#include "core/http/url_encoding.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"

namespace zelk::core {
namespace {

using namespace std::chrono_literals;

HttpClientOptions with_user_agent(std::string agent) {
    HttpClientOptions options;
    options.user_agent = std::move(agent);
    return options;
}

HttpClientOptions with_total_timeout(std::chrono::milliseconds limit) {
    HttpClientOptions options;
    options.total_timeout = limit;
    return options;
}

std::shared_ptr<HttpClient> make_client(HttpClientOptions options = {}) {
    auto client = HttpClient::create(std::move(options));
    EXPECT_TRUE(client.has_value());
    return *client;
}

std::string as_string(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class HttpClientWithNginx : public ::testing::Test {
protected:
    // nginx reads its configuration when it starts, so the files and all the extra locations are
    // put together before the server is created.
    void SetUp() override {
        test::write_file(root / "file.bin", "0123456789");
        // 0xE9 is "é" in ISO-8859-1 but not valid UTF-8 on its own, so the decoding test can't
        // pass by handing the bytes through unchanged.
        test::write_file(root / "latin1.txt", "caf\xE9");
        std::string extra = "    location = /latin1 { default_type \"text/plain; charset=iso-8859-1\"; "
                            "alias " + test::NginxServer::config_path(root.path()) + "/latin1.txt; }\n"
                            "    location = /echo-ua { return 200 \"$http_user_agent|$http_accept_encoding\"; }\n"
                            "    location = /form { return 200 \"$request_body\"; }\n";
        // A chain of eleven redirects: /hop1 -> /hop2 -> ... -> /hop11 -> /file.bin.
        for (int hop = 1; hop <= 11; ++hop) {
            std::string next = hop == 11 ? "/file.bin" : "/hop" + std::to_string(hop + 1);
            extra += "    location = /hop" + std::to_string(hop) + " { return 302 " + next + "; }\n";
        }
        server = std::make_unique<test::NginxServer>(root.path(), extra);
    }

    test::TempDir root;
    // A pointer, because the configuration is known only in SetUp. Declared after root, so the
    // server is destroyed before its folder.
    std::unique_ptr<test::NginxServer> server;
};

TEST_F(HttpClientWithNginx, HeadGivesStatusAndRawHeaders) {
    auto client = make_client();
    auto head = client->head(server->url() + "/file.bin");
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->status, 200u);
    EXPECT_EQ(head->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(content_length(*head).value(), 10u);
    EXPECT_TRUE(accepts_byte_ranges(*head));
    EXPECT_TRUE(head->first_value("etag").has_value());
    EXPECT_TRUE(head->first_value("last-modified").has_value());

    auto missing = client->head(server->url() + "/missing");
    // The request itself succeeded, so the result has a value even though the status is an error.
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404u);
}

TEST_F(HttpClientWithNginx, RangedGetStreamsTheRequestedBytesAndReusesTheConnection) {
    auto client = make_client();
    std::string body;
    unsigned seen_status = 0;
    // The first function gets the head before any body, the second gets the body in one or more
    // pieces, hence the append. Returning true lets the transfer go on.
    BodyReceiver receiver{[&](const HttpResponseHead& head) {
                              seen_status = head.status;
                              return true;
                          },
                          [&](std::span<const std::uint8_t> piece) {
                              body.append(piece.begin(), piece.end());
                              return true;
                          }};
    auto head = client->get(server->url() + "/file.bin", {"Range: bytes=3-"}, receiver);
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(seen_status, 206u);
    EXPECT_EQ(body, "3456789");
    // The file has ten bytes, so "bytes=3-" yields offsets 3 to 9, which are seven bytes.
    EXPECT_EQ(head->first_value("content-range"), "bytes 3-9/10");
    ASSERT_TRUE(client->head(server->url() + "/file.bin").has_value());
    ASSERT_TRUE(client->get_bytes(server->url() + "/file.bin", 100).has_value());

    auto log = server->access_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].range, "bytes=3-");
    EXPECT_EQ(log[1].connection, log[0].connection);
    EXPECT_EQ(log[2].connection, log[0].connection);
    // Counts the requests made over this one connection, so all three, a ranged GET, a HEAD and a
    // plain GET, shared it.
    EXPECT_EQ(log[2].connection_requests, 3u);
}

TEST_F(HttpClientWithNginx, ReceiverCanStopBeforeTheBody) {
    auto client = make_client();
    bool body_seen = false;
    // The first function returns false for the 404, which ends the transfer before the body. That
    // stop is not an error: the head is still returned. The second yields the assigned value,
    // true, and would record any piece that got through.
    BodyReceiver receiver{[](const HttpResponseHead& head) { return head.is_success(); },
                          [&](std::span<const std::uint8_t>) { return body_seen = true; }};
    auto head = client->get(server->url() + "/missing", {}, receiver);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 404u);
    EXPECT_FALSE(body_seen);
}

TEST_F(HttpClientWithNginx, FollowsTenRedirectsButNotEleven) {
    auto client = make_client();
    // /hop2 needs ten redirects to reach the file and /hop1 needs eleven, so the two requests sit
    // on either side of the default limit.
    auto ten = client->get_bytes(server->url() + "/hop2", 100);
    ASSERT_TRUE(ten.has_value()) << ten.error().message;
    EXPECT_EQ(as_string(ten->body), "0123456789");
    EXPECT_EQ(ten->head.status, 200u);

    auto eleven = client->get_bytes(server->url() + "/hop1", 100);
    ASSERT_FALSE(eleven.has_value());
    EXPECT_EQ(eleven.error().kind, HttpError::Kind::Redirect);
}

TEST_F(HttpClientWithNginx, SendsTheUserAgentOrNoneAndNeverAsksForAnEncoding) {
    // The temporary pointer lives until the end of the full expression, so the client outlasts the
    // call.
    auto named = make_client(with_user_agent("Zelk-Patcher/1.0"))->get_bytes(server->url() + "/echo-ua", 100);
    ASSERT_TRUE(named.has_value());
    // The echo prints the user agent, then "|", then Accept-Encoding. Nothing after the bar means
    // that no encoding was asked for.
    EXPECT_EQ(as_string(named->body), "Zelk-Patcher/1.0|");
    auto anonymous = make_client()->get_bytes(server->url() + "/echo-ua", 100);
    ASSERT_TRUE(anonymous.has_value());
    EXPECT_EQ(as_string(anonymous->body), "|");
}

TEST_F(HttpClientWithNginx, TextIsDecodedByItsCharsetAndBodiesAreCapped) {
    auto client = make_client();
    // As a signature document is read: the body by the charset its head names.
    auto text = client->get_bytes(server->url() + "/latin1", 100);
    ASSERT_TRUE(text.has_value());
    // Four bytes become five: "é" takes two bytes, C3 A9, in UTF-8.
    EXPECT_EQ(decode_body_text(text->body, response_charset(text->head)), "caf\xC3\xA9");
    // The cap is one byte below the file's ten. A body over the cap is an error, not a shortened
    // result.
    auto capped = client->get_bytes(server->url() + "/file.bin", 9);
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error().kind, HttpError::Kind::Body);
}

TEST(HttpClient, RefusesOtherProtocolsAndReportsRefusedConnections) {
    auto client = make_client();
    // The cap of 1 MiB is generous, so the refusal comes from the protocol and not from the size.
    auto file = client->get_bytes("file:///etc/passwd", 1 << 20);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().kind, HttpError::Kind::Request);

    std::string url;
    {
        // Lives just long enough to be given a port. After this scope nothing listens there, so
        // the connection is refused.
        test::RawServer gone([](test::RawExchange&) {});
        url = gone.url();
    }
    auto refused = client->head(url + "/x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect);
    EXPECT_NE(refused.error().message.find(url), std::string::npos);
}

TEST(HttpClient, AnOptionLibcurlRefusesFailsTheRequestBeforeItGoesOut) {
    struct Case {
        HttpClientOptions options;
        std::string option;
    };
    // Each case starts from the default options and spoils a single field, so the error can name
    // only that option.
    std::vector<Case> cases(3);
    cases[0].options.max_redirects = -2;
    cases[0].option = "MAXREDIRS";
    cases[1].options.idle_timeout = std::chrono::seconds(-1);
    cases[1].option = "MAXAGE_CONN";
    cases[2].options.user_agent = std::string(9'000'000, 'a');  // past libcurl's longest text
    cases[2].option = "USERAGENT";
    // The options are refused before a connection is tried, so no server has to listen at this
    // address.
    const std::string url = "http://127.0.0.1:1/file.bin";
    for (const auto& item : cases) {
        auto client = make_client(item.options);
        // map reduces the get_bytes result to its head, giving both results the same type, as a
        // braced list in a range-for needs.
        for (auto result : {client->head(url), client->get_bytes(url, 100).map([](auto r) { return r.head; })}) {
            ASSERT_FALSE(result) << item.option;
            EXPECT_EQ(result.error().kind, HttpError::Kind::Request) << item.option;
            EXPECT_EQ(result.error().message, "request refused for url (" + url + "): libcurl refused the option " +
                                                  item.option + ": A libcurl function was given a bad argument");
        }
    }
}

TEST(HttpClient, PostsFormFields) {
    // Filled in by the server's handler and read only after the answer has come back.
    std::string received_body;
    std::string received_type;
    test::FaultServer server([&](httplib::Server& routes) {
        routes.Post("/login", [&](const httplib::Request& request, httplib::Response& response) {
            received_body = request.body;
            received_type = request.get_header_value("Content-Type");
            response.set_content("welcome", "text/plain");
        });
    });
    // As the sign-in exchange posts its form.
    const std::string url = server.url() + "/login";
    BodyCollector collector(100, BodyWanted::OnSuccess);
    // The post runs first, as an argument of finish, and fills the collector through its receiver;
    // finish then joins the returned head and the gathered body into one answer. In the form, the
    // space becomes "+", and "&" and "=" inside a value are percent-encoded so that they can't
    // pass for separators.
    auto answer = collector.finish(make_client()->post(url, "application/x-www-form-urlencoded",
                                                       form_urlencode({{"user", "a b"}, {"pass", "x&y="}}),
                                                       collector.receiver()),
                                   url);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(as_string(answer->body), "welcome");
    EXPECT_EQ(received_body, "user=a+b&pass=x%26y%3D");
    EXPECT_EQ(received_type, "application/x-www-form-urlencoded");
}

// A server that sends its head and then nothing more, until it is stopped.
void stall_after_head(test::RawExchange& exchange) {
    // Promises 100 bytes and sends three, so the client keeps waiting for the other 97.
    exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    while (exchange.pause(20)) {
    }
}

TEST(HttpClient, TotalTimeLimitEndsAStalledBody) {
    test::RawServer server(stall_after_head);
    // The server would stall for as long as it runs, so the total limit is what ends this request.
    auto client = make_client(with_total_timeout(300ms));
    auto result = client->get_bytes(server.url() + "/slow", 1000);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpError::Kind::Timeout);
}

TEST(HttpClient, StallGuardEndsATransferWithoutTimeLimit) {
    test::RawServer server(stall_after_head);
    HttpClientOptions options;
    // Zero turns the total limit off, so the timeout has to come from the stall period.
    options.total_timeout = 0ms;
    options.stall_period = 1s;
    auto result = make_client(options)->get_bytes(server.url() + "/slow", 1000);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpError::Kind::Timeout);
}

TEST(HttpClient, StopTokenAbortsAStalledTransfer) {
    test::RawServer server(stall_after_head);
    auto client = make_client();
    std::stop_source stop;
    // The delay gives the transfer time to reach the stalled body before the stop. The thread is
    // declared after `stop`, so it is joined before the stop source it refers to is destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    auto result = client->get_bytes(server.url() + "/slow", 1000, stop.get_token());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpError::Kind::Aborted);
}

TEST(HttpClient, BodyCutShortIsABodyError) {
    test::RawServer server([](test::RawExchange& exchange) {
        // Sends 16 of the 100 declared bytes and returns. The head arrived whole, so the failure
        // counts as a Body error and not as a failed connection.
        exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a few bytes");
    });
    auto result = make_client()->get_bytes(server.url() + "/cut", 1000);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpError::Kind::Body);
}

}  // namespace
}  // namespace zelk::core
