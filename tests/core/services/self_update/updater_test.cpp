#include "core/services/self_update/updater.h"

#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/log.h"
#include "core/services/self_update/release_update.h"
#include "platform/exe_path.h"
#include "support/fake_releases.h"
#include "support/fault_server.h"
#include "support/release_assets.h"
#include "support/standard_input.h"
#include "support/temp_dir.h"
#include "support/version_probes.h"

namespace zelk::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = "zelk_core::updater";

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(test::old_version_probe(), program);
        platform::set_exe_path_for_testing(program);
        config.updater->check_url = server.check_url();
        config.updater->github_repo = GithubRepo{"acme", "zelk", "zelk-patcher"};
        const auto bytes = test::read_file(test::new_version_probe());
        server.set_release("v1.2.0", {test::FakeAsset{"zelk-patcher-x86_64-unknown-linux-gnu.tar.gz",
                                                      test::tar_gz_archive({{"zelk-patcher", bytes}}), {}}});
    }
    void TearDown() override {
        platform::set_exe_path_for_testing(std::nullopt);
    }

    CoreResult<std::optional<VersionInfo>> check() { return check_for_update(*Updater::create(config)); }
    CoreResult<void> perform() { return check_and_update(*Updater::create(config, server.url())); }
    std::vector<std::string> messages() const { return capture.messages(log::Level::Info, target); }

    test::TempDir folder;
    fs::path program = folder / "zelk-patcher";
    test::FakeReleases server;
    Config config = default_config();
    test::StandardInput input{""};
    log::Capture capture;
};

TEST_F(UpdaterTest, SwitchedOffMeansNoRequestAndNoLogLine) {
    config.updater->enabled = false;
    auto found = check();
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value());
    EXPECT_TRUE(perform().has_value());
    EXPECT_EQ(server.check_requests(), 0);
    EXPECT_TRUE(messages().empty());
}

TEST_F(UpdaterTest, CheckFailures) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        CoreError::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"server error", 500, test::version_document("1.2.0"), CoreError::Kind::UpdateFailed,
         "Update failed: Failed to check for updates: HTTP 500 Internal Server Error"},
        {"no required", 200, R"({"version":"1.2.0","download_url":"u","changelog":"c"})", CoreError::Kind::Network,
         "Network error: error decoding response body: missing field `required`"},
        {"required as text", 200, R"({"version":"1.2.0","download_url":"u","changelog":"c","required":"no"})",
         CoreError::Kind::Network, "Network error: error decoding response body: invalid type for `required`"},
        // JSON is UTF-8: a byte that is none is a decoding fault, not a character to replace.
        {"invalid UTF-8", 200, "{\"version\":\"1.2.0\",\"download_url\":\"u\",\"changelog\":\"caf\xe9\",\"required\":false}",
         CoreError::Kind::Network, "Network error: error decoding response body: "},
        {"two parts", 200, test::version_document("1.2"), CoreError::Kind::UpdateFailed,
         "Update failed: Version '1.2' is not valid semver: "},
        {"upper-case V", 200, test::version_document("V1.2.0"), CoreError::Kind::UpdateFailed,
         "Update failed: Version 'V1.2.0' is not valid semver: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_check_document(c.status, c.body);
        auto found = check();
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error().kind(), c.kind);
        EXPECT_TRUE(found.error().to_string().starts_with(c.text)) << found.error().to_string();
    }
    config.updater.reset();
    EXPECT_EQ(check().error().to_string(), "Invalid configuration: Updater not configured");
}

TEST_F(UpdaterTest, CheckComparesWithTheProgramsVersion) {
    struct Case {
        std::string version;
        bool newer;
    };
    const Case cases[] = {{"1.0.1", false}, {"v1.0.1", false}, {"1.0.1-beta", false}, {" v1.2.0 ", true},
                          {"1.0.1+7", true}, {"1.0.2-rc.1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        capture.clear();
        server.set_check_document(200, test::version_document(c.version));
        auto found = check();
        ASSERT_TRUE(found.has_value()) << found.error().to_string();
        ASSERT_EQ(found->has_value(), c.newer);
        const std::string verdict = c.newer ? "Update available: 1.0.1 -> " + c.version : "Already up to date (running 1.0.1)";
        EXPECT_EQ(messages(), (std::vector<std::string>{"Checking for updates at: " + server.check_url(), verdict}));
        if (c.newer) {
            EXPECT_EQ((*found)->version, c.version);
        }
    }
}

TEST_F(UpdaterTest, NothingNewerInTheDocumentMeansNoReleaseRequest) {
    server.set_check_document(200, test::version_document("v1.0.1"));
    ASSERT_TRUE(perform().has_value());
    EXPECT_EQ(server.release_requests(), 0);
    for (const std::string& message : messages()) EXPECT_FALSE(message.starts_with("Downloading update from")) << message;
}

TEST_F(UpdaterTest, PerformReplacesTheRunningProgramAndLogsTheOutcome) {
    server.set_check_document(200, test::version_document("1.2.0", "https://patch.example.invalid/zelk.zip"));
    auto done = perform();
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    EXPECT_EQ(test::read_file(program), test::read_file(test::new_version_probe()));
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Checking for updates at: " + server.check_url(), "Update available: 1.0.1 -> 1.2.0",
                              "Downloading update from: https://patch.example.invalid/zelk.zip",
                              "Update completed: Updated(\"1.2.0\")"}));
}

TEST_F(UpdaterTest, AnUpdateIsOnePassOverOneConnection) {
    server.set_check_document(200, test::version_document("1.2.0"));
    ASSERT_TRUE(perform().has_value());
    EXPECT_EQ(test::read_file(program), test::read_file(test::new_version_probe()));
    EXPECT_EQ(server.check_requests(), 1);
    EXPECT_EQ(server.release_requests(), 1);
    EXPECT_EQ(server.blob_requests(), 1);
    // One client from the check to the download: each request goes on the connection the one
    // before it left open, and each still names its sender as before.
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(server.check_user_agent(), "Zelk-Patcher/1.0");
    EXPECT_TRUE(server.release_user_agent().starts_with("zelk-patcher-updater/")) << server.release_user_agent();
}

TEST_F(UpdaterTest, TheUpdateTakesTheVersionTheCheckFoundWithoutAskingAgain) {
    auto updater = Updater::create(config, server.url());
    ASSERT_TRUE(updater.has_value());
    auto done = perform_self_update(*updater, VersionInfo{"1.2.0", "https://patch.example.invalid/zelk.zip", "", false});
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    EXPECT_EQ(server.check_requests(), 0);
    EXPECT_EQ(test::read_file(program), test::read_file(test::new_version_probe()));
    EXPECT_EQ(messages(), (std::vector<std::string>{"Downloading update from: https://patch.example.invalid/zelk.zip",
                                                    "Update completed: Updated(\"1.2.0\")"}));
}

TEST_F(UpdaterTest, NoQuestionIsAskedOnTheTerminalTheProgramStartedFrom) {
    // The window has no console: whatever its standard input holds is never read as an answer.
    test::StandardInput answer{"n\n"};
    std::ostringstream written;
    std::streambuf* const standard_output = std::cout.rdbuf(written.rdbuf());
    server.set_check_document(200, test::version_document("1.2.0"));
    auto done = perform();
    std::cout.rdbuf(standard_output);
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    EXPECT_EQ(test::read_file(program), test::read_file(test::new_version_probe()));
    EXPECT_EQ(written.str().find("[Y/n]"), std::string::npos) << written.str();
    EXPECT_NE(written.str().find("Updated to 1.2.0"), std::string::npos) << written.str();
}

TEST_F(UpdaterTest, AReleaseNoNewerThanTheProgramIsSuccessWithUpToDate) {
    server.set_check_document(200, test::version_document("1.2.0"));
    server.set_release("v1.0.1", {});
    ASSERT_TRUE(perform().has_value());
    EXPECT_EQ(messages().back(), "Update completed: UpToDate(\"1.0.1\")");
    EXPECT_EQ(test::read_file(program), test::read_file(test::old_version_probe()));
}

TEST_F(UpdaterTest, UpdaterErrorsAndAMissingRepositoryAreUpdateFailed) {
    server.set_check_document(200, test::version_document("1.2.0"));
    server.set_release("v1.2.0", {});
    auto no_asset = perform();
    ASSERT_FALSE(no_asset.has_value());
    EXPECT_EQ(no_asset.error().to_string(), "Update failed: Release v1.2.0 has no asset for x86_64-unknown-linux-gnu");

    config.updater->github_repo.reset();
    const int requests = server.release_requests();
    auto no_repository = perform();
    ASSERT_FALSE(no_repository.has_value());
    EXPECT_EQ(no_repository.error().kind(), CoreError::Kind::UpdateFailed);
    EXPECT_EQ(server.release_requests(), requests);
}

TEST_F(UpdaterTest, ACheckServerThatDripsItsAnswerIsCutOffAtTheTimeLimit) {
    // A byte every 100 ms keeps the stall guard content: only the check's own limit ends it.
    test::RawServer dripping([](test::RawExchange& exchange) {
        if (!exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
        while (exchange.send(" ") && exchange.pause(100)) {
        }
    });
    config.updater->check_url = dripping.url() + "/version.json";
    using namespace std::chrono_literals;
    auto found = check_for_update(*Updater::create(config, server.url(), 400ms));
    ASSERT_FALSE(found.has_value());
    ASSERT_TRUE(found.error().http().has_value()) << found.error().to_string();
    EXPECT_EQ(found.error().http()->kind, HttpError::Kind::Timeout) << found.error().to_string();
    auto done = check_and_update(*Updater::create(config, server.url(), 400ms));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind(), CoreError::Kind::Network) << done.error().to_string();
    EXPECT_EQ(dripping.requests(), 2);
    EXPECT_EQ(server.release_requests(), 0);
}

TEST_F(UpdaterTest, ServerTextCannotForgeLogLines) {
    server.set_check_document(200, test::version_document(" v1.2.0\r\n", "https://x/\r\n INFO forged"));
    server.set_release("v1.0.1", {});
    ASSERT_TRUE(perform().has_value());
    const auto lines = capture.lines();
    for (const std::string& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.ends_with("Downloading update from: https://x/\\r\\n INFO forged"); }),
              lines.end());
}

}  // namespace
}  // namespace zelk::core
