/*
 * Checks how the sign-in address is built, how a token answer is parsed, and how an authorization
 * code is exchanged for a token over HTTP. Configurations start from sso_config and are altered
 * per test. The exchange tests go through a fixture whose server records each POST and replies
 * from fields the test sets beforehand. Errors are compared by kind and text, and a recognisable
 * token is planted in answers to prove that it reaches neither errors nor the log.
 */
#include "core/services/sso.h"

#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "support/fault_server.h"
#include "support/tcp_listener.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

constexpr std::string_view sso_target = "zelk_core::sso";
// Distinctive on purpose: finding it in a log line or error means that the content of an answer
// got there.
constexpr std::string_view secret = "SECRET-TOKEN-4711";

Config sso_config(std::string token_url = "http://127.0.0.1:1/token") {
    Config config = default_config();
    // The client id contains a space so that the encoding of the posted form becomes visible as
    // my+app.
    config.sso = SsoConfig{true, "https://id.test/authorize", std::move(token_url), "my app", "http://127.0.0.1/cb"};
    return config;
}

TEST(LoginUrl, EncodesOnlyTheRedirectAddress) {
    struct Case {
        std::string login_url;
        std::string client_id;
        std::string redirect_uri;
        std::string expected;
    };
    // In the redirect address letters, digits and - . _ ~ stay as they are, and other characters
    // become % with two uppercase hex digits: "a b" turns into a%20b and ":" into %3A. The client
    // id is inserted unchanged.
    const Case cases[] = {
        {"https://id.test/authorize", "zelk", "Az09-._~", 
         "https://id.test/authorize?client_id=zelk&redirect_uri=Az09-._~&response_type=code"},
        {"https://id.test/authorize", "a&b c", "http://127.0.0.1:8080/cb",
         "https://id.test/authorize?client_id=a&b c&redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2Fcb&response_type=code"},
        {"https://id.test/authorize?lang=en", "zelk", "a b",
         "https://id.test/authorize?lang=en?client_id=zelk&redirect_uri=a%20b&response_type=code"},
    };
    for (const Case& c : cases) {
        Config config = sso_config();
        config.sso->login_url = c.login_url;
        config.sso->client_id = c.client_id;
        config.sso->redirect_uri = c.redirect_uri;
        auto url = build_login_url(config);
        // The result may be dereferenced only once it is known to hold a value, so this has to be
        // an ASSERT.
        ASSERT_TRUE(url) << url.error().to_string();
        EXPECT_EQ(*url, c.expected);
    }
}

TEST(LoginUrl, NeedsAnEnabledSsoSection) {
    Config config = sso_config();
    // A section that is present but switched off is an authentication failure, whereas a missing
    // section is a configuration error; callers can tell them apart by kind.
    config.sso->enabled = false;
    auto disabled = build_login_url(config);
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error().kind(), CoreError::Kind::AuthFailed);
    EXPECT_EQ(disabled.error().to_string(), "Authentication failed: SSO is disabled");
    config.sso.reset();
    auto absent = build_login_url(config);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().to_string(), "Invalid configuration: SSO not configured");
}

TEST(TokenAnswer, ReadsTheFourMembersByTheirTypes) {
    // An answer may be an object or an array of four in the order access_token, token_type,
    // expires_in, refresh_token. A null refresh_token equals an absent one, unknown members are
    // ignored even when they hold duplicate keys, and expires_in covers the full unsigned 64-bit
    // range, with -0 read as 0.
    const std::pair<std::string, TokenResponse> accepted[] = {
        {R"({"access_token": "a", "token_type": "bearer", "expires_in": 3600})", {"a", "bearer", 3600, std::nullopt}},
        {R"({"expires_in": 0, "refresh_token": null, "token_type": "t", "access_token": "a", "scope": [1]} )",
         {"a", "t", 0, std::nullopt}},
        {R"({"access_token": "a", "token_type": "t", "expires_in": 18446744073709551615, "refresh_token": "r"})",
         {"a", "t", 18446744073709551615u, "r"}},
        {R"(["a", "t", 60, "r"])", {"a", "t", 60, "r"}},
        {R"(["a", "t", 60, null])", {"a", "t", 60, std::nullopt}},
        {R"({"access_token": "a", "token_type": "t", "expires_in": -0})", {"a", "t", 0, std::nullopt}},
        {R"({"access_token": "a", "token_type": "t", "expires_in": 1, "extra": {"k": 1, "k": 2}})",
         {"a", "t", 1, std::nullopt}},
    };
    for (const auto& [text, token] : accepted) {
        auto parsed = parse_token_response(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, token) << text;
    }
    // Missing and null are different errors for expires_in. An array needs all four elements,
    // although an object may leave out refresh_token. Messages name the kind of value, such as
    // "negative integer", and not the value itself, which keeps tokens out of them.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"access_token": "a", "token_type": "t"})", "missing field `expires_in`"},
        {R"({"access_token": "a", "token_type": "t", "expires_in": null})",
         "invalid type for `expires_in`: null, expected an unsigned 64-bit integer"},
        {R"({"access_token": "a", "token_type": "t", "expires_in": -1})",
         "invalid type for `expires_in`: negative integer, expected an unsigned 64-bit integer"},
        {R"({"access_token": "a", "token_type": "t", "expires_in": 1.5})",
         "invalid type for `expires_in`: floating point number, expected an unsigned 64-bit integer"},
        {R"({"access_token": "a", "access_token": "b", "token_type": "t", "expires_in": 1})",
         "duplicate field `access_token`"},
        {R"(["a", "t", 60])", "invalid length 3, expected an array of 4 elements"},
        {R"("a")", "invalid type: string, expected a token answer object"},
    };
    for (const auto& [text, error] : refused) {
        auto parsed = parse_token_response(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), error) << text;
    }
}

// A token endpoint that records what it received and answers with the next scripted answer.
class TokenEndpointTest : public ::testing::Test {
protected:
    struct Received {
        std::string body;
        std::string content_type;
        std::string user_agent;
    };
    // The handler holds this on a server thread while it uses received, status and answer. Tests
    // change the latter two between exchanges, after the previous handler has finished with them.
    std::mutex mutex;
    std::vector<Received> received;
    int status = 200;
    std::string answer = R"({"access_token": "tok", "token_type": "bearer", "expires_in": 3600})";
    // Placed after the fields its handler uses, so they are constructed before it and destroyed
    // after it.
    test::FaultServer server{[this](httplib::Server& routes) {
        routes.Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            received.push_back({request.body, request.get_header_value("Content-Type"),
                                request.get_header_value("User-Agent")});
            response.status = status;
            response.set_content(answer, "application/json");
        });
    }};
    // Lives as long as the test, so messages of several exchanges add up in one list.
    log::Capture capture;

    CoreResult<TokenResponse> exchange(const std::string& code, Config config) {
        auto client = SsoClient::create(std::move(config));
        // EXPECT is used because an ASSERT macro returns without a value and would not compile in
        // a function that returns a result.
        EXPECT_TRUE(client);
        return client->exchange_code(code);
    }
    CoreResult<TokenResponse> exchange(const std::string& code) { return exchange(code, sso_config(server.url() + "/token")); }

    // No log line and no error text may hold the secret.
    void expect_no_secret(const CoreResult<TokenResponse>& result) {
        // Only a failed result has an error text; the log is searched in either case.
        if (!result) {
            EXPECT_EQ(result.error().to_string().find(secret), std::string::npos) << result.error().to_string();
        }
        // Covers every line captured so far, so in a loop the lines of earlier cases are searched
        // again.
        for (const std::string& line : capture.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
};

TEST_F(TokenEndpointTest, PostsTheFormAndReadsTheToken) {
    Config config = sso_config(server.url() + "/token");
    // The exchange works whether or not sign-in is offered.
    config.sso->enabled = false;
    // The code is chosen to show form encoding: the space becomes + and ~ becomes %7E, whereas the
    // login address writes %20 and leaves ~ alone.
    auto token = exchange("a b~c", config);
    ASSERT_TRUE(token) << token.error().to_string();
    EXPECT_EQ(*token, (TokenResponse{"tok", "bearer", 3600, std::nullopt}));
    // Exactly one request, so the code is not sent twice; the check also guards the received[0]
    // accesses below.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body,
              "grant_type=authorization_code&code=a+b%7Ec&client_id=my+app&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb");
    EXPECT_EQ(received[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(received[0].user_agent, "Zelk-Patcher/1.0");
    // The whole list is compared, so an added info message that quoted the code or the token would
    // fail here.
    EXPECT_EQ(capture.messages(log::Level::Info, sso_target),
              (std::vector<std::string>{"Exchanging authorization code for token", "Successfully obtained access token"}));
}

TEST_F(TokenEndpointTest, ARefusedExchangeReportsItsStatusWithoutReadingTheBody) {
    // Far longer than any token answer may be: were it read, the failure would be another.
    answer = std::string(1024 * 1024, 'x');
    // 599 has no standard reason phrase, so the text falls back to a fixed placeholder instead of
    // leaving the phrase out.
    for (const auto& [code, text] : {std::pair{400, "400 Bad Request"}, std::pair{599, "599 <unknown status code>"}}) {
        status = code;
        auto token = exchange("c");
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().kind(), CoreError::Kind::AuthFailed);
        EXPECT_EQ(token.error().to_string(), fmt::format("Authentication failed: Token exchange failed: HTTP {}", text));
    }
    // Two exchanges leave two opening messages and no success message, since the capture spans
    // both rounds.
    EXPECT_EQ(capture.messages(log::Level::Info, sso_target),
              (std::vector<std::string>{"Exchanging authorization code for token", "Exchanging authorization code for token"}));
}

TEST_F(TokenEndpointTest, AnUnusableAnswerIsANetworkErrorThatNeverQuotesTheToken) {
    const std::string token = std::string(secret);
    // Doubled braces are literal ones for fmt. Parse errors give a position and a rule but no
    // excerpt. In the unclosed string, 59 characters precede the 17 of the token, so the end is
    // noticed at column 77; in the one with a raw tab, 18 and 17 characters come first, which puts
    // the tab at column 36.
    const std::pair<std::string, std::string> cases[] = {
        {fmt::format(R"({{"access_token": "{}", "token_type": "bearer", "expires_in": null}})", token),
         "Network error: error decoding response body: invalid type for `expires_in`: null, expected an unsigned "
         "64-bit integer"},
        {fmt::format(R"({{"access_token": "{}", "token_type": "bearer"}})", token),
         "Network error: error decoding response body: missing field `expires_in`"},
        {fmt::format(R"({{"token_type": "bearer", "expires_in": 1, "access_token": "{})", token),
         "Network error: error decoding response body: parse error at line 1, column 77: syntax error while parsing "
         "value - invalid string: missing closing quote"},
        {fmt::format("{{\"access_token\": \"{}\t\"}}", token),
         "Network error: error decoding response body: parse error at line 1, column 36: syntax error while parsing "
         "value - invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t"},
        {fmt::format(R"({{"access_token": "a", "token_type": "{}", "expires_in": "{}"}})", token, token),
         "Network error: error decoding response body: invalid type for `expires_in`: string, expected an unsigned "
         "64-bit integer"},
        {R"({"access_token": "a", "token_type": "t", "expires_in": 1, "pad": ")" + std::string(64 * 1024, 'x') + "\"}",
         fmt::format("Network error: error reading response body for url ({}/token): body longer than 65536 bytes",
                     server.url())},
    };
    for (const auto& [body, error] : cases) {
        // The padded case has all required members, and its padding alone is exactly 65536 bytes.
        // The members around it push the body over the limit, so length is its only defect.
        answer = body;
        auto result = exchange("c");
        ASSERT_FALSE(result) << body;
        EXPECT_EQ(result.error().kind(), CoreError::Kind::Network);
        EXPECT_EQ(result.error().to_string(), error);
        expect_no_secret(result);
    }
    // A successful exchange handles the token too, so its log lines are searched as well.
    answer = fmt::format(R"({{"access_token": "{}", "token_type": "bearer", "expires_in": 5}})", token);
    auto success = exchange("c");
    ASSERT_TRUE(success) << success.error().to_string();
    EXPECT_EQ(success->access_token, token);
    expect_no_secret(success);
}

TEST_F(TokenEndpointTest, FailsBeforeSendingWithoutAnSsoSectionOrAUsableAddress) {
    Config config = sso_config();
    config.sso.reset();
    // The helper expects the client to be created even without the section, so it is the exchange
    // itself that reports the error. The empty log shows that this happens before the opening
    // message.
    auto absent = exchange("c", config);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().to_string(), "Invalid configuration: SSO not configured");
    EXPECT_TRUE(capture.records().empty());

    test::ClosedPort closed;
    test::TempDir folder;
    // The file contains a complete, valid answer, so the exchange would succeed if a file address
    // were ever read.
    test::write_file(folder / "token.json", answer);
    for (const std::string& url : {fmt::format("http://127.0.0.1:{}/token", closed.port()),
                                   "file://" + (folder / "token.json").string(), std::string("")}) {
        auto result = exchange("c", sso_config(url));
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error().kind(), CoreError::Kind::Network) << url;
        // Only the prefix is compared, because the rest differs with the cause of the failure.
        EXPECT_TRUE(result.error().to_string().starts_with("Network error: ")) << result.error().to_string();
    }
    EXPECT_TRUE(received.empty());
}

}  // namespace
}  // namespace zelk::core
