#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/fault_server.h"
#include "support/tcp_listener.h"
#include "support/temp_dir.h"

namespace zelk::ui {
namespace {

class ServicesCommandsTest : public ::testing::Test {
protected:
    test::TempDir game;

    core::Config config() {
        core::Config c = core::default_config();
        c.app.game_directory = game.path().string();
        c.ui.news_feed_url.reset();
        c.ui.server_status_url.reset();
        return c;
    }

    // Runs one command of the real table on a fresh installation with that configuration.
    static CommandAnswer run(const std::string& name, const core::Config& c, const std::string& args = "{}") {
        test::CommandHarness harness(c);
        return harness.run(name, args);
    }
};

TEST_F(ServicesCommandsTest, ClientStatusAnswersTheStatusObjectInKeyOrder) {
    core::Config c = config();
    c.app.setup_exe.reset();
    c.patcher.target_grf = "data.grf";
    auto answer = run("get_client_status", c);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer,
              R"({"client_exe_status":"Missing","server_status":"Missing","files_checked":1,"corrupted_files":0,)"
              R"j("missing_files":0,"issues":["data.grf — not created yet (first patch will create it)"],)j"
              R"("grf_source":"no DATA.INI","client_exe_sha256":null,"client_exe_size":null})");

    c.app.game_directory.reset();
    answer = run("get_client_status", c);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Invalid configuration: Game directory not set");
}

TEST_F(ServicesCommandsTest, ServerStatusNeedsTheServerSection) {
    test::TcpListener listener;
    test::ClosedPort closed;
    core::Config c = config();
    c.server = core::ServerConfig{"127.0.0.1", listener.port(), "127.0.0.1", closed.port(), "127.0.0.1",
                                  listener.port()};
    auto answer = run("get_server_status", c);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, R"({"login_online":true,"char_online":false,"map_online":true,"players":null})");

    c.server.reset();
    answer = run("get_server_status", c);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Invalid configuration: Server configuration not found");
}

TEST_F(ServicesCommandsTest, NewsAnswersTheItemsOrTheFeedsErrorText) {
    test::FaultServer feed([](httplib::Server& routes) {
        routes.Get("/news", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"success": true, "data": [{"title": "Hi", "category": "news", "id": 3}]})",
                                 "application/json");
        });
        routes.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"success": true})", "application/json");
        });
    });
    core::Config c = config();
    auto answer = run("get_news", c);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "[]");

    c.ui.news_feed_url = feed.url() + "/news";
    answer = run("get_news", c);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, R"([{"id":3,"title":"Hi","content":null,"author":null,"category":"news","image_url":null,)"
                       R"("created_at":null,"updated_at":null,"published":null,"url":null}])");

    c.ui.news_feed_url = feed.url() + "/broken";
    answer = run("get_news", c);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Failed to parse news: error decoding response body: missing field `data`");
}

TEST_F(ServicesCommandsTest, SignInCommandsAnswerTheUrlAndOnlyTheAccessToken) {
    test::FaultServer provider([](httplib::Server& routes) {
        routes.Post("/token", [](const httplib::Request& request, httplib::Response& response) {
            if (request.body.find("code=c%2F1") == std::string::npos) {
                response.status = 400;
                return;
            }
            response.set_content(R"({"access_token": "tok", "token_type": "bearer", "expires_in": 60,)"
                                 R"( "refresh_token": "ref"})",
                                 "application/json");
        });
    });
    core::Config c = config();
    c.sso = core::SsoConfig{true, "https://id.test/auth", provider.url() + "/token", "zelk", "http://127.0.0.1/cb"};

    auto url = run("get_login_url", c);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, R"("https://id.test/auth?client_id=zelk&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb&response_type=code")");
    auto token = run("exchange_sso_code", c, R"({"code": "c/1"})");
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token, R"("tok")");
    auto refused = run("exchange_sso_code", c, R"({"code": "other"})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Authentication failed: Token exchange failed: HTTP 400 Bad Request");

    EXPECT_EQ(run("exchange_sso_code", c).error(),
              invalid_argument_text("exchange_sso_code", "code",
                                                  "command exchange_sso_code missing required key code"));
    EXPECT_EQ(run("exchange_sso_code", c, R"({"code": 5})").error(),
              invalid_argument_text("exchange_sso_code", "code", "invalid type: number, expected a string"));

    c.sso->enabled = false;
    EXPECT_EQ(run("get_login_url", c).error(), "Authentication failed: SSO is disabled");
    c.sso.reset();
    EXPECT_EQ(run("get_login_url", c).error(), "Invalid configuration: SSO not configured");
    EXPECT_EQ(run("exchange_sso_code", c, R"({"code": "c/1"})").error(), "Invalid configuration: SSO not configured");
}

}  // namespace
}  // namespace zelk::ui
