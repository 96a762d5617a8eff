/*
 * Runs verify_installation end to end: an nginx mirror serves a manifest that a test writes and
 * signs, and the listed files are compared with a temporary game folder. The fixture owns the
 * mirror, the game folder, the key and a log capture. Its helpers feed a run in order: install
 * writes a file and returns its manifest entry, then publish writes and signs the manifest. A run
 * goes from download through signature check and parsing to the file checks. Tests follow it by
 * the returned result or error, the captured log lines and the server's access log.
 */
#include "core/verifier/verifier.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/hash.h"
#include "base/log.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using test::bytes_of;
using test::write_file;

// The capture is filtered by this log target, so lines logged under other targets during a run
// stay out of the exact lists the tests compare.
constexpr std::string_view target = "zelk_core::verifier";

// Gives lowercase hex. ReportsBadFilesFromTheTupleForm depends on that: it upper-cases a digest
// and expects the file to count as corrupted.
std::string digest_of(std::string_view text) { return sha256_hex(bytes_of(text)); }

// The first list entry wins whatever its third field holds: the 5 stands before the 0 and is still
// taken. The address is joined to "/manifest.json" as plain text, so a trailing slash gives
// "patch//manifest.json" and surrounding spaces stay in.
TEST(ManifestUrl, TakesTheFirstMirrorAsWritten) {
    PatcherConfig patcher;
    EXPECT_EQ(manifest_url(patcher), "https://patch.example.invalid/manifest.json");

    patcher.mirrors = {MirrorConfig{"first", "http://a.example/patch/", 5}, MirrorConfig{"second", "http://b.example", 0}};
    EXPECT_EQ(manifest_url(patcher), "http://a.example/patch//manifest.json");
    patcher.mirrors.front().url = " http://a.example ";
    EXPECT_EQ(manifest_url(patcher), " http://a.example /manifest.json");
}

// A mirror served by nginx, a game folder and a key that signs what the test publishes.
class VerifyInstallation : public ::testing::Test {
protected:
    // The body runs after all members below are initialised, so server_ already has its address
    // and key_ its public half. Tests that need another mirror or no key change config_
    // afterwards.
    VerifyInstallation() {
        std::filesystem::create_directories(game_ / "data");
        config_.app.game_directory = game_.string();
        config_.patcher.mirrors = {MirrorConfig{"local", server_.url(), 0}};
        config_.patcher.signing_public_key = key_.public_key_text();
    }

    std::string url() const { return server_.url() + "/manifest.json"; }

    // The signature covers the bytes on disk, so the manifest must be written before it is signed.
    // Writing manifest.json again without this method leaves the old signature beside new
    // contents, which one test uses on purpose.
    void publish(std::string_view manifest) {
        write_file(mirror_ / "manifest.json", manifest);
        key_.sign_file(mirror_ / "manifest.json");
    }

    // A file in the game folder, and its entry in the object form.
    std::string install(const std::string& path, std::string_view contents) {
        write_file(game_ / path, contents);
        // Doubled braces are fmt's escape for literal ones. For "a.txt" holding "alpha" the entry
        // carries the digest of those bytes and "size": 5. The path is pasted in without JSON
        // escaping, so it must contain no quotes or backslashes.
        return fmt::format(R"({{"path": "{}", "checksum": "{}", "size": {}}})", path, digest_of(contents), contents.size());
    }

    std::vector<std::string> infos() const { return capture_.messages(log::Level::Info, target); }
    std::vector<std::string> warnings() const { return capture_.messages(log::Level::Warn, target); }
    // Searches for the summary line a run logs once its file checks are done. The capture adds up
    // over several runs, so false means that none since the last clear() got that far.
    bool examined_files() const {
        for (const std::string& line : infos())
            if (line.starts_with("Verification complete")) return true;
        return false;
    }
    std::vector<std::string> requested() const {
        std::vector<std::string> uris;
        for (const test::AccessEntry& entry : server_.access_log()) uris.push_back(entry.method + " " + entry.uri);
        return uris;
    }

    // Members are built in declaration order and destroyed in reverse. server_ needs the path of
    // mirror_ and game_ needs root_, so both folders must be declared before their users.
    test::TempDir mirror_;
    // The game folder has a sibling file that a path leaving the folder could reach.
    test::TempDir root_;
    std::filesystem::path game_ = root_ / "client";
    // The manifest and its signature are refused to any client but the program's own.
    test::NginxServer server_{mirror_.path(),
                              R"(location /manifest { if ($http_user_agent != "Zelk-Patcher/1.0") { return 403; } })"};
    // googletest builds a new fixture object for each test, so each test has its own key pair and
    // no signature carries over from one to another.
    test::SigningKeyPair key_ = test::SigningKeyPair::generate();
    Config config_;
    log::Capture capture_;
};

// Five entries are listed and two are skipped by their extension, whatever its case.
// "data.grf.bak" only contains ".grf" and is checked like an ordinary file, which leaves 3 of 3.
TEST_F(VerifyInstallation, VerifiesEveryListedFileAndSkipsArchives) {
    publish(fmt::format(R"({{"files": [{}, {}, {}, {}, {}]}})", install("a.txt", "alpha"),
                        install("data/b.bin", "beta"), install("data.grf", "archive"),
                        install("Data.GRF", "another archive"), install("data.grf.bak", "backup")));

    auto result = verify_installation(config_);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(*result, (VerificationResult{3, 3, {}, {}}));
    // The whole list is compared, so the order counts as well: the signature is accepted before
    // the manifest's entries are counted, and that count of 5 still includes the archives.
    EXPECT_EQ(infos(), (std::vector<std::string>{
                           "Starting game file verification",
                           "Downloading file manifest from: " + url(),
                           "Signature verified for " + url(),
                           "Manifest downloaded: 5 files",
                           "Skipping 2 GRF archive(s) in the manifest - patched locally, checksums cannot match",
                           "Verification complete: 3/3 verified, 0 corrupted, 0 missing",
                       }));
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(requested(), (std::vector<std::string>{"GET /manifest.json", "GET /manifest.json.sig"}));
}

// What the system says when a folder is opened as a file: Windows refuses the access.
#ifdef _WIN32
const std::string folder_opened_as_file = "Access denied (os error 5)";
#else
// On Linux a folder can be opened for reading; it is the read that fails with EISDIR, number 21.
const std::string folder_opened_as_file = "Is a directory (os error 21)";
#endif

// The tuple form is an outer array around a list of [path, digest, size]. Both entries for
// outside.txt carry its true digest and its true size of 26 bytes, so nothing but the path rule
// can turn them down.
TEST_F(VerifyInstallation, ReportsBadFilesFromTheTupleForm) {
    write_file(game_ / "corrupted.txt", "changed");
    write_file(game_ / "upper.txt", "upper");
    std::filesystem::create_directories(game_ / "folder");
    write_file(root_ / "outside.txt", "reachable only by escaping");
    std::string upper = digest_of("upper");
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string outside = (root_ / "outside.txt").string();
    const std::string outside_digest = digest_of("reachable only by escaping");
    // The absolute name goes in as a JSON string: a Windows path holds backslashes.
    publish(fmt::format(R"([[
        ["good.txt", "{}", 4],
        ["corrupted.txt", "{}", 8],
        ["missing.txt", "{}", 1],
        ["upper.txt", "{}", 5],
        ["folder", "{}", 0],
        ["../outside.txt", "{}", 26],
        [{}, "{}", 26]
    ]])",
                        digest_of("good"), digest_of("original"), digest_of("x"), upper, digest_of(""),
                        outside_digest, nlohmann::json(outside).dump(), outside_digest));
    write_file(game_ / "good.txt", "good");

    auto result = verify_installation(config_);
    ASSERT_TRUE(result) << result.error().to_string();
    // Results keep the order of the manifest. A folder that cannot be read and a path that leaves
    // the game folder count as corrupted; the missing list is for files that are not there. 1
    // verified, 5 corrupted and 1 missing add up to the 7 listed.
    EXPECT_EQ(*result, (VerificationResult{7, 1, {"corrupted.txt", "upper.txt", "folder", "../outside.txt", outside},
                                           {"missing.txt"}}));
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Corrupted file: corrupted.txt",
                              "Missing file: missing.txt",
                              "Corrupted file: upper.txt",
                              "Failed to verify folder: IO error: " + folder_opened_as_file,
                              "Not checking ../outside.txt: the path leaves the game folder",
                              "Not checking " + outside + ": the path leaves the game folder",
                          }));
    EXPECT_EQ(infos().back(), "Verification complete: 1/7 verified, 5 corrupted, 1 missing");
}

TEST_F(VerifyInstallation, RefusesAMalformedManifestAfterItsSignatureVerifies) {
    const std::string good = install("a.txt", "alpha");
    const std::string digest = digest_of("alpha");
    // Each manifest breaks one rule: no size, a negative size, a size as text, a fraction, a
    // repeated key, a byte order mark in front, and a second value after the end. The file a.txt
    // itself is intact, so only the format can cause the refusal.
    const std::vector<std::string> manifests = {
        fmt::format(R"({{"files": [{{"path": "a.txt", "checksum": "{}"}}]}})", digest),
        fmt::format(R"({{"files": [{{"path": "a.txt", "checksum": "{}", "size": -1}}]}})", digest),
        fmt::format(R"({{"files": [{{"path": "a.txt", "checksum": "{}", "size": "1"}}]}})", digest),
        fmt::format(R"({{"files": [{{"path": "a.txt", "checksum": "{}", "size": 1.5}}]}})", digest),
        fmt::format(R"({{"files": [{{"path": "a.txt", "checksum": "{}", "size": 5, "size": 5}}]}})", digest),
        fmt::format("\xEF\xBB\xBF{{\"files\": [{}]}}", good),
        fmt::format(R"({{"files": [{}]}} {{}})", good),
    };
    for (const std::string& manifest : manifests) {
        capture_.clear();
        publish(manifest);
        auto result = verify_installation(config_);
        ASSERT_FALSE(result) << manifest;
        EXPECT_EQ(result.error().kind(), CoreError::Kind::DownloadFailed);
        EXPECT_TRUE(result.error().to_string().starts_with("Download failed: Manifest is not valid JSON: "))
            << result.error().to_string();
        EXPECT_NE(result.error().to_string().find(" at line 1 column "), std::string::npos) << result.error().to_string();
        // The message gives the position of the error but must not quote the manifest's contents,
        // for which the digest serves as a probe.
        EXPECT_EQ(result.error().to_string().find(digest), std::string::npos) << result.error().to_string();
        EXPECT_EQ(infos().at(2), "Signature verified for " + url());
        EXPECT_FALSE(examined_files());
    }
}

TEST_F(VerifyInstallation, AMissingManifestOrSignatureEndsTheRun) {
    auto no_manifest = verify_installation(config_);
    ASSERT_FALSE(no_manifest);
    EXPECT_EQ(no_manifest.error().kind(), CoreError::Kind::DownloadFailed);
    EXPECT_EQ(no_manifest.error().to_string(), "Download failed: Failed to download manifest: HTTP 404 Not Found");

    // Written without publish, so the manifest is there but its ".sig" is not. That failure is of
    // the signature kind, unlike the missing manifest above.
    write_file(mirror_ / "manifest.json", fmt::format(R"({{"files": [{}]}})", install("a.txt", "alpha")));
    auto no_signature = verify_installation(config_);
    ASSERT_FALSE(no_signature);
    EXPECT_EQ(no_signature.error().kind(), CoreError::Kind::SignatureInvalid);
    EXPECT_EQ(no_signature.error().to_string(),
              "Signature verification failed: " + url() +
                  ".sig is missing (HTTP 404 Not Found). Sign the manifest before publishing it.");
    EXPECT_FALSE(examined_files());
}

TEST_F(VerifyInstallation, AnErrorStatusIsJudgedBeforeItsBody) {
    // The error page breaks off; only its status matters.
    test::RawServer broken([](test::RawExchange& exchange) {
        // Announces 1000 bytes, sends 8 and closes. A client that read the body before looking at
        // the status would report a broken transfer instead of the 404.
        exchange.send("HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nnot here");
    });
    config_.patcher.mirrors = {MirrorConfig{"broken", broken.url(), 0}};
    auto result = verify_installation(config_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Download failed: Failed to download manifest: HTTP 404 Not Found");
}

TEST_F(VerifyInstallation, NeverUsesAManifestThatIsUnsignedOrAltered) {
    publish(fmt::format(R"({{"files": [{}]}})", install("a.txt", "alpha")));
    // The only change is a space after the last brace. It is the same JSON, yet the signature made
    // for the earlier bytes no longer matches.
    write_file(mirror_ / "manifest.json", fmt::format(R"({{"files": [{}]}} )", install("a.txt", "alpha")));
    auto altered = verify_installation(config_);
    ASSERT_FALSE(altered);
    EXPECT_EQ(altered.error().kind(), CoreError::Kind::SignatureInvalid);
    EXPECT_NE(altered.error().to_string().find("does not match its contents"), std::string::npos);

    config_.patcher.signing_public_key.reset();
    auto unsigned_run = verify_installation(config_);
    ASSERT_FALSE(unsigned_run);
    EXPECT_EQ(unsigned_run.error().kind(), CoreError::Kind::SignatureInvalid);
    EXPECT_FALSE(examined_files());
    // The key is missing, so the signature is not even asked for.
    EXPECT_EQ(requested(), (std::vector<std::string>{"GET /manifest.json", "GET /manifest.json.sig",
                                                     "GET /manifest.json"}));
}

TEST_F(VerifyInstallation, UsesTheFirstMirrorInConfigurationOrder) {
    publish(fmt::format(R"({{"files": [{}]}})", install("a.txt", "alpha")));
    // Nothing listens on port 1: the run would fail if this mirror were used.
    config_.patcher.mirrors = {MirrorConfig{"local", server_.url() + "/", 9}, MirrorConfig{"preferred", "http://127.0.0.1:1", 0}};
    auto result = verify_installation(config_);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(*result, (VerificationResult{1, 1, {}, {}}));
    // The trailing slash of the mirror is kept, so the doubled slash shows up in the log and in
    // the request, and nginx still finds the file.
    EXPECT_EQ(infos().at(1), "Downloading file manifest from: " + server_.url() + "//manifest.json");
    EXPECT_EQ(infos().at(2), "Signature verified for " + server_.url() + "//manifest.json");
}

TEST_F(VerifyInstallation, WithoutMirrorsAsksThePlaceholderAddress) {
    config_.patcher.mirrors.clear();
    auto result = verify_installation(config_);
    ASSERT_FALSE(result);
    // Names under .invalid are reserved and do not resolve, so no HTTP status arrives and the kind
    // is Network, not DownloadFailed. The address is logged before the request, which is why it
    // can be checked here.
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Network);
    EXPECT_EQ(infos().at(1), "Downloading file manifest from: https://patch.example.invalid/manifest.json");
}

}  // namespace
}  // namespace zelk::core
