/*
 * Exercises the online check of the game servers against local sockets and a local HTTP server.
 * check_server tries one TCP connection, fetch_player_count reads a count from a status page, and
 * check_servers runs three of the former and one of the latter together. ServerCheckOptions
 * carries the time limits and a replaceable resolver, which lets the tests count lookups and
 * choose addresses. Failures come back as false or an absent count, with the reason in a logged
 * warning, so a log capture has to exist before the call it observes.
 */
#include "core/json/record_json.h"
#include "core/services/server_checker.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "support/fault_server.h"
#include "support/tcp_listener.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view checker = "zelk_core::server_checker";
// The system's code for a refused connection: ECONNREFUSED, or Winsock's WSAECONNREFUSED.
#ifdef _WIN32
constexpr int connection_refused = 10061;
#else
constexpr int connection_refused = 111;
#endif

SocketAddress loopback(std::uint16_t port) { return test::loopback::address_of(port); }

// Options with short limits and a resolver that answers from a table and counts its calls.
struct FakeWorld {
    // Atomic because check_servers calls the resolver from several threads at once.
    std::atomic<int> resolver_calls{0};
    // Unless a test replaces it, a lookup succeeds with an empty address list.
    std::function<tl::expected<std::vector<SocketAddress>, std::string>(const std::string&)> answer =
        [](const std::string&) { return tl::expected<std::vector<SocketAddress>, std::string>{}; };

    ServerCheckOptions options(std::chrono::milliseconds limit = 300ms) {
        ServerCheckOptions o;
        // The lambda keeps a pointer to this object, so the FakeWorld must outlive every check
        // that uses these options. The port is ignored; the answer depends on the host alone.
        o.resolver = [this](const std::string& host, std::uint16_t) {
            ++resolver_calls;
            return answer(host);
        };
        o.connect_timeout = limit;
        o.status_timeout = limit;
        return o;
    }
};

TEST(ServerCheck, ConnectsToAListenerAndClosesWithoutSendingAnything) {
    test::TcpListener listener;
    log::Capture capture;
    FakeWorld world;
    EXPECT_TRUE(check_server("127.0.0.1", listener.port(), world.options()));
    // The connection can be accepted after check_server has returned, because the system completes
    // it and keeps it in the listener's queue.
    const auto peer = listener.accept_one();
    ASSERT_NE(peer, test::loopback::kNoSocket);
    char byte = 0;
    // Zero means an orderly close with nothing sent before it: a sent byte would give 1, and a
    // reset an error.
    EXPECT_EQ(test::loopback::receive(peer, &byte, 1), 0) << "the peer reads end of stream";
    test::loopback::close(peer);
    EXPECT_EQ(world.resolver_calls, 0) << "a literal IPv4 address needs no resolver";
    EXPECT_TRUE(capture.records().empty());
}

TEST(ServerCheck, EachFailureMakesTheServerOfflineWithItsMessage) {
    test::TcpListener open_listener;
    test::TcpListener full_listener(0);
    // With its queue full the listener leaves a further connection attempt unanswered, which gives
    // a timeout instead of a refusal.
    full_listener.fill_queue();
    test::ClosedPort closed;
    const std::uint16_t refused = closed.port();

    struct Case {
        std::string host;
        std::uint16_t port;
        std::function<tl::expected<std::vector<SocketAddress>, std::string>(const std::string&)> resolver;
        int resolver_calls;
        std::string warning;
    };
    // Serves two purposes: for literal addresses the expected call count of 0 proves it is not
    // consulted, and for game.test its empty list is the failure under test.
    auto unused = [](const std::string&) -> tl::expected<std::vector<SocketAddress>, std::string> { return {}; };
    const Case cases[] = {
        {"127.0.0.1", refused, unused, 0,
         fmt::format("Failed to connect to 127.0.0.1:{}: Connection refused (os error {})", refused, connection_refused)},
        {"127.0.0.1", full_listener.port(), unused, 0, fmt::format("Timeout connecting to 127.0.0.1:{}", full_listener.port())},
        {"game.test", 6900,
         [](const std::string&) -> tl::expected<std::vector<SocketAddress>, std::string> {
             return tl::unexpected(std::string("no such host"));
         },
         1, "DNS lookup failed for game.test:6900: no such host"},
        {"game.test", 6900, unused, 1, "No addresses resolved for game.test:6900"},
        // Only the first address is tried, although the second would answer.
        {"game.test", refused,
         [&](const std::string&) -> tl::expected<std::vector<SocketAddress>, std::string> {
             return std::vector<SocketAddress>{loopback(refused), loopback(open_listener.port())};
         },
         1, fmt::format("Failed to connect to game.test:{}: Connection refused (os error {})", refused,
                        connection_refused)},
    };
    for (const Case& c : cases) {
        // A new capture and FakeWorld for each case keep warnings and call counts from adding up.
        log::Capture capture;
        FakeWorld world;
        world.answer = c.resolver;
        EXPECT_FALSE(check_server(c.host, c.port, world.options())) << c.warning;
        EXPECT_EQ(world.resolver_calls, c.resolver_calls) << c.warning;
        // Comparing the whole list also proves that a failure logs exactly one warning.
        EXPECT_EQ(capture.messages(log::Level::Warn, checker), std::vector<std::string>{c.warning});
    }
}

TEST(ServerCheck, ABracketedIpv6AddressIsNotResolved) {
    test::ClosedPort closed;
    FakeWorld world;
    // The reason is left open, since a machine without IPv6 fails differently from one that
    // refuses the port.
    EXPECT_FALSE(check_server("[::1]", closed.port(), world.options()));
    EXPECT_EQ(world.resolver_calls, 0);
}

TEST(ServerCheck, AnUnansweredConnectionWaitsTheFullConnectTimeout) {
    EXPECT_EQ(ServerCheckOptions{}.connect_timeout, 8s) << "the default a player's check waits";
    test::TcpListener listener(0);
    listener.fill_queue();
    // No resolver is set, as the literal address needs none.
    ServerCheckOptions options;
    options.connect_timeout = 400ms;
    log::Capture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(check_server("127.0.0.1", listener.port(), options));
    // Only the lower bound is checked, because a busy machine may take longer. The steady clock is
    // not moved by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(capture.messages(log::Level::Warn, checker),
              std::vector<std::string>{fmt::format("Timeout connecting to 127.0.0.1:{}", listener.port())});
}

// A status server answering each path with its own status and body.
struct StatusSite {
    struct Page {
        int status;
        std::string body;
        std::string type;
    };
    // The handlers read this map without a lock, so a test must fill it before its first request.
    std::map<std::string, Page> pages;
    // Guards user_agents, which handlers on different server threads may append to.
    std::mutex mutex;
    std::vector<std::string> user_agents;
    std::string redirect_target;
    // Declared last so that it is destroyed first, while the members its handlers use still exist.
    test::FaultServer server{[this](httplib::Server& routes) {
        // Sends no answer at all; the loop ends once the server is stopping, which lets the
        // handler's thread finish.
        routes.Get("/hang", [this](const httplib::Request&, httplib::Response&) {
            while (!server.stopping()) std::this_thread::sleep_for(5ms);
        });
        // The head and the start of a body, then nothing.
        routes.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            // Promises 100 bytes but sends 10, so the client has a status and headers yet waits
            // for the rest of the body. Returning false then breaks off the transfer.
            response.set_content_provider(100, "application/json", [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write("{\"players\"", 10);
                while (!server.stopping()) std::this_thread::sleep_for(5ms);
                return false;
            });
        });
        routes.Get("/to-file", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(redirect_target);
        });
        // httplib takes the first route that matches, in the order of registration, so this
        // catch-all has to follow the special paths. A path without a page makes pages.at throw.
        routes.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                user_agents.push_back(request.get_header_value("User-Agent"));
            }
            const Page& page = pages.at(request.path);
            response.status = page.status;
            response.set_content(page.body, page.type);
        });
    }};
    std::string url(const std::string& path) const { return server.url() + path; }
};

TEST(PlayerCount, ReadsTheCountByTheDocumentsRules) {
    StatusSite site;
    struct Case {
        int status;
        std::string body;
        std::optional<std::uint32_t> count;
    };
    // A value counts only if it is a non-negative integer; otherwise the search goes on, so
    // players -3 with accounts 7 gives 7. Integers above 32 bits are capped, as 5000000000 becomes
    // 4294967295, but 18446744073709551616 does not fit 64 bits and is passed over. Top-level keys
    // win over those inside data, and data is entered only when it is an object. Of a repeated key
    // the last one holds, and the HTTP status is not considered.
    const std::vector<Case> cases = {
        {200, R"({"players": 12})", 12},
        {200, R"({"players": -3, "accounts": 7})", 7},
        {200, R"({"players": 12.5})", std::nullopt},
        // Minus zero is the integer 0, which is not negative.
        {200, R"({"players": -0, "accounts": 7})", 0},
        {200, R"({"players": 5000000000})", 4294967295u},
        {200, R"({"players": 18446744073709551616, "online": 0})", 0},
        {200, R"({"players": "12", "accounts": true, "online": null, "data": {"players": 42}})", 42},
        {200, R"({"accounts": 1, "data": {"players": 42}})", 1},
        {200, R"({"data": [{"players": 42}]})", std::nullopt},
        {200, R"([{"players": 42}])", std::nullopt},
        {200, R"({"players": 1, "players": 2})", 2},
        {500, R"({"players": 3})", 3},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        site.pages[fmt::format("/{}", i)] = {cases[i].status, cases[i].body, "application/json"};
    FakeWorld world;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        log::Capture capture;
        const std::string url = site.url(fmt::format("/{}", i));
        EXPECT_EQ(fetch_player_count(url, world.options()), cases[i].count) << cases[i].body;
        std::vector<std::string> expected;
        // A count that was found must log nothing; an absent one logs a single warning with the
        // URL.
        if (!cases[i].count) expected.push_back(fmt::format("Server status {} has no players / accounts / online count", url));
        EXPECT_EQ(capture.messages(log::Level::Warn, checker), expected) << cases[i].body;
    }
    // httplib gives an empty string for a header that was not sent.
    for (const std::string& agent : site.user_agents) EXPECT_EQ(agent, "") << "the status client sends no User-Agent";
}

TEST(PlayerCount, AnswersThatAreNoDocumentLeaveTheCountAbsent) {
    StatusSite site;
    site.pages["/html"] = {404, "<html><body>Not Found</body></html>", "text/html"};
    // Well-formed JSON with a count of 1, but longer than 1 MiB once the keys are added. Its
    // refusal shows that the body size is limited.
    site.pages["/huge"] = {200, R"({"pad": ")" + std::string(1024 * 1024, 'x') + R"(", "players": 1})", "application/json"};
    test::TempDir folder;
    // Holds a valid count, so reading the file by mistake would give 9 and fail the test.
    test::write_file(folder / "status.json", R"({"players": 9})");
    test::ClosedPort closed;
    const std::string refused = fmt::format("http://127.0.0.1:{}/status", closed.port());
    const std::string local_file = "file://" + (folder / "status.json").string();
    // Offers the same file through a redirect, so the limit on schemes has to hold for redirect
    // targets too.
    site.redirect_target = local_file;

    struct Case {
        std::string url;
        std::string warning_start;
    };
    // The wording depends on how far the answer got. Without a usable response it is "did not
    // answer"; once the head has arrived, a body that is cut off, too long or not JSON gives "is
    // not JSON", whatever the status.
    const Case cases[] = {
        {site.url("/html"), fmt::format("Server status {} is not JSON: ", site.url("/html"))},
        {site.url("/huge"), fmt::format("Server status {} is not JSON: ", site.url("/huge"))},
        {site.url("/hang"), fmt::format("Server status {} did not answer: ", site.url("/hang"))},
        {site.url("/stall"), fmt::format("Server status {} is not JSON: ", site.url("/stall"))},
        {refused, fmt::format("Server status {} did not answer: ", refused)},
        // Only http and https are spoken: a local file is never read.
        {local_file, fmt::format("Server status {} did not answer: ", local_file)},
        {site.url("/to-file"), fmt::format("Server status {} did not answer: ", site.url("/to-file"))},
    };
    FakeWorld world;
    for (const Case& c : cases) {
        log::Capture capture;
        EXPECT_EQ(fetch_player_count(c.url, world.options()), std::nullopt) << c.url;
        auto warnings = capture.messages(log::Level::Warn, checker);
        // Must hold before warnings[0] is read, hence an assertion that ends the test.
        ASSERT_EQ(warnings.size(), 1u) << c.url;
        EXPECT_TRUE(warnings[0].starts_with(c.warning_start)) << warnings[0];
    }

    log::Capture capture;
    // A missing or blank address means there is no status page to ask, which is no fault, so
    // nothing is logged.
    for (const std::optional<std::string>& blank : {std::optional<std::string>{}, std::optional<std::string>(" \t")})
        EXPECT_EQ(fetch_player_count(blank, world.options()), std::nullopt);
    EXPECT_TRUE(capture.records().empty());
}

TEST(PlayerCount, ADeepChainOfDataObjectsIsWalkedWithoutRecursion) {
    // A recursive walk would need a stack frame for each level. Each level takes 9 bytes, so the
    // document has 900,015 and stays below the 1 MiB that the oversized page exceeds.
    constexpr int depth = 100'000;
    std::string document;
    for (int i = 0; i < depth; ++i) document += R"({"data":)";
    document += R"({"players": 42})";
    document += std::string(depth, '}');
    StatusSite site;
    site.pages["/deep"] = {200, document, "application/json"};
    FakeWorld world;
    EXPECT_EQ(fetch_player_count(site.url("/deep"), world.options()), 42u);
}

// Each participant waits until all have arrived, or gives up after a while: checks run one
// after another could never all arrive.
class Rendezvous {
public:
    explicit Rendezvous(int expected) : expected_(expected) {}
    // Returns true once all have arrived and false after 10 seconds. Waiting releases the lock, so
    // the others can get in to count themselves. The last to arrive finds the condition already
    // met and does not wait.
    bool arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (++arrived_ == expected_) arrived_all_.notify_all();
        return arrived_all_.wait_for(lock, 10s, [&] { return arrived_ >= expected_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_all_;
    int expected_;
    int arrived_ = 0;
};

TEST(CheckServers, RunsTheFourChecksAtTheSameTime) {
    // Four participants: one resolver call for each of the three game servers and one status
    // request.
    Rendezvous all_four(4);
    test::TcpListener listener;
    test::FaultServer status([&](httplib::Server& routes) {
        routes.Get("/status", [&](const httplib::Request&, httplib::Response& response) {
            // If the others do not arrive, the empty object leaves the player count absent and the
            // final comparison fails.
            response.set_content(all_four.arrive_and_wait() ? R"({"online": 5})" : "{}", "application/json");
        });
    });
    FakeWorld world;
    world.answer = [&](const std::string&) -> tl::expected<std::vector<SocketAddress>, std::string> {
        if (!all_four.arrive_and_wait()) return tl::unexpected(std::string("checks ran one after another"));
        // All three hosts lead to the one listener. The configured ports 1, 2 and 3 are not
        // connected to, because the resolved address brings its own port.
        return std::vector<SocketAddress>{loopback(listener.port())};
    };
    Config config = default_config();
    config.server = ServerConfig{"login.test", 1, "char.test", 2, "map.test", 3};
    config.ui.server_status_url = status.url() + "/status";
    // The limit is longer than the 10 seconds of the rendezvous, so checks run in sequence fail
    // there and not through a timeout of their own.
    auto result = check_servers(config, world.options(20s));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(*result, (ServerStatus{true, true, true, 5}));
    // One lookup for each game server; the status request does not pass through this resolver.
    EXPECT_EQ(world.resolver_calls, 3);
}

TEST(CheckServers, WithoutAServerSectionSendsNothing) {
    // Atomic because the handler runs on a thread of the server.
    std::atomic<int> requests{0};
    test::FaultServer status([&](httplib::Server& routes) {
        routes.Get("/status", [&](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(R"({"players": 1})", "application/json");
        });
    });
    Config config = default_config();
    config.server.reset();
    // The status address works, so a request sent before the configuration is refused would be
    // counted.
    config.ui.server_status_url = status.url() + "/status";
    FakeWorld world;
    auto result = check_servers(config, world.options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Invalid configuration: Server configuration not found");
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(world.resolver_calls, 0);
}

TEST(CheckServers, JsonFormHasItsFourKeysInOrder) {
    // Comparing the dumped text fixes the key order, which comparing JSON values might not. An
    // absent count is written as null and its key stays.
    EXPECT_EQ(core::record_json(ServerStatus{true, false, true, std::nullopt}).dump(),
              R"({"login_online":true,"char_online":false,"map_online":true,"players":null})");
    EXPECT_EQ(core::record_json(ServerStatus{false, true, false, 4294967295u}).dump(),
              R"({"login_online":false,"char_online":true,"map_online":false,"players":4294967295})");
}

}  // namespace
}  // namespace zelk::core
