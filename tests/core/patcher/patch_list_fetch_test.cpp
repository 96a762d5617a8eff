#include "core/patcher/patch_list_fetch.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "core/patcher/applied_record.h"
#include "core/patcher/detached_signature.h"
#include "core/http/user_agent.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using test::SigningKeyPair;
using test::TempDir;

constexpr std::string_view downloader = "zelk_core::downloader";

// Requests without the program's User-Agent are refused under /ua/.
const std::string user_agent_location = R"(location /ua/ {
      if ($http_user_agent != "Zelk-Patcher/1.0") { return 403; }
      alias )";

class PatchListFetchTest : public ::testing::Test {
protected:
    TempDir site;
    TempDir game;
    SigningKeyPair pair = SigningKeyPair::generate();
    test::NginxServer server{site.path(), user_agent_location + test::NginxServer::config_path(site.path()) + "/; }"};
    log::Capture capture;

    // Publishes a signed list under the site's folder.
    void publish(const std::string& relative, std::string_view list) {
        std::filesystem::create_directories((site / relative).parent_path());
        test::write_file(site / relative, list);
        // Signing comes after the write because the signature covers the file's bytes; it lands
        // next to the list under the same name plus ".sig".
        pair.sign_file(site / relative);
    }

    // Trusts the fixture's own key by default, so a list made with publish verifies. Tests about
    // keys change signing_public_key afterwards.
    Config config(std::string list_url, std::vector<MirrorConfig> mirrors = {}) {
        Config c = default_config();
        c.app.game_directory = game.path().string();
        c.patcher.patch_list_url = std::move(list_url);
        c.patcher.mirrors = std::move(mirrors);
        c.patcher.signing_public_key = pair.public_key_text();
        return c;
    }

    CoreResult<std::vector<PatchEntry>> fetch(Config c) {
        auto source = PatchListSource::create(std::move(c));
        EXPECT_TRUE(source) << source.error().to_string();
        return fetch_patch_list(*source);
    }

    // nginx writes a request's log line after it has answered, so the last line may
    // still be on its way when the client is done: wait a moment for `expected` lines.
    std::vector<std::string> requested(std::size_t expected = 0) const {
        auto log = server.access_log();
        // Polls at most 100 times, 20 ms apart, so about two seconds. If lines are still missing
        // then, the shorter list is returned and the caller's comparison fails instead of hanging.
        // With the default of 0 the log is read once.
        for (int attempt = 0; attempt < 100 && log.size() < expected; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            log = server.access_log();
        }
        std::vector<std::string> uris;
        for (const auto& entry : log) uris.push_back(entry.uri);
        return uris;
    }

    std::string url(std::string_view path) const { return server.url() + std::string(path); }
};

std::vector<std::string> names(const std::vector<PatchEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.file_name);
    return out;
}

TEST_F(PatchListFetchTest, VerifiedListLessTheAppliedRecord) {
    publish("patchlist.txt", "# server patches\na.thor 00ff\nb.zelk\nc.zgp abc 12\n");
    ASSERT_TRUE(PatchListSource::create(config("")));
    ASSERT_TRUE(mark_patch_applied(game / ".patch_cache" / "applied_patches.txt", "b.zelk"));
    ASSERT_TRUE(mark_patch_applied(game / ".patch_cache" / "applied_patches.txt", "gone.thor"));
    capture.clear();

    auto pending = fetch(config(url("/ua/patchlist.txt")));
    ASSERT_TRUE(pending) << pending.error().to_string();
    EXPECT_EQ(*pending, (std::vector<PatchEntry>{{"a.thor", "00ff", {}}, {"c.zgp", "abc", 12}}));
    EXPECT_EQ(capture.messages(log::Level::Info, downloader),
              (std::vector<std::string>{"Downloading patch list from: " + url("/ua/patchlist.txt"),
                                        "Signature verified for " + url("/ua/patchlist.txt"),
                                        "Found 4 total patches, 2 already applied, 2 pending"}));
    EXPECT_EQ(requested(2), (std::vector<std::string>{"/ua/patchlist.txt", "/ua/patchlist.txt.sig"}));
}

TEST_F(PatchListFetchTest, FailingCandidatesAreLoggedAndTheNextOneUsed) {
    publish("good/list.txt", "z.thor\n");
    publish("nosig/list.txt", "x.thor\n");
    // With the signature gone, this candidate's list downloads but cannot be verified, which must
    // lead on to the next candidate just as a missing list does.
    std::filesystem::remove(site / "nosig" / "list.txt.sig");
    publish("also/list.txt", "never.thor\n");

    // The configured URL goes first and the mirrors follow by priority, not by position: nosig
    // (0), good (1), later (5). Trailing slashes are dropped before the file name is added, so
    // "/good//" becomes "/good/list.txt".
    auto pending = fetch(config(url("/missing/list.txt"), {{"later", url("/also"), 5},
                                                           {"nosig", url("/nosig/"), 0},
                                                           {"good", url("/good//"), 1}}));
    ASSERT_TRUE(pending) << pending.error().to_string();
    EXPECT_EQ(names(*pending), std::vector<std::string>{"z.thor"});
    EXPECT_EQ(capture.messages(log::Level::Warn, downloader),
              (std::vector<std::string>{
                  "Patch list unavailable at " + url("/missing/list.txt") +
                      ": Download failed: Failed to download patch list: HTTP 404 Not Found",
                  "Patch list unavailable at " + url("/nosig/list.txt") +
                      ": Signature verification failed: The patch list signature " + url("/nosig/list.txt.sig") +
                      " is missing (HTTP 404 Not Found). Publish it alongside the patch list."}));
    // No signature is requested for the list that returned 404, and /also is not contacted because
    // the good mirror has already succeeded.
    EXPECT_EQ(requested(5), (std::vector<std::string>{"/missing/list.txt", "/nosig/list.txt", "/nosig/list.txt.sig",
                                                     "/good/list.txt", "/good/list.txt.sig"}));
}

TEST_F(PatchListFetchTest, TheLastCandidatesErrorIsReturned) {
    publish("a/patchlist.txt", "a.thor\n");
    std::filesystem::create_directories(site / "b");
    test::write_file(site / "b" / "patchlist.txt", "tampered.thor\n");
    // The signature is genuine and made with the trusted key, but for the bytes of
    // a/patchlist.txt, so the check has to fail on the contents alone.
    std::filesystem::copy_file(site / "a" / "patchlist.txt.sig", site / "b" / "patchlist.txt.sig");

    auto tampered = fetch(config(url("/b/patchlist.txt")));
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error().to_string(),
              "Signature verification failed: Signature for " + url("/b/patchlist.txt") +
                  " does not match its contents. The file was modified in transit, or it was signed with a different "
                  "key.");

    // A refused connection is a network error of its own.
    auto refused = fetch(config(url("/b/patchlist.txt"), {{"down", "http://127.0.0.1:1", 0}}));
    ASSERT_FALSE(refused);
    // The first candidate still fails with the signature error seen above; the mirror's connection
    // error replaces it because it comes last.
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Network);
}

TEST_F(PatchListFetchTest, AnErrorStatusIsJudgedBeforeItsBody) {
    // The error page breaks off; only its status matters.
    test::RawServer broken([](test::RawExchange& exchange) {
        // The head promises 1000 bytes and only 8 follow. Reading the body before judging the
        // status would end in a transfer error instead of the 404 expected below.
        exchange.send("HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nnot here");
    });
    auto pending = fetch(config(broken.url() + "/patchlist.txt"));
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().to_string(), "Download failed: Failed to download patch list: HTTP 404 Not Found");
}

TEST_F(PatchListFetchTest, KeysAreJudgedBeforeAnySignatureRequest) {
    publish("patchlist.txt", "a.thor\n");
    Config without_key = config(url("/patchlist.txt"));
    without_key.patcher.signing_public_key.reset();
    auto unsigned_list = fetch(without_key);
    ASSERT_FALSE(unsigned_list);
    // An absent key counts as a signature failure and names the list's URL, whereas the malformed
    // key further down is a configuration error.
    EXPECT_EQ(unsigned_list.error().kind(), CoreError::Kind::SignatureInvalid);
    EXPECT_NE(unsigned_list.error().text().find(url("/patchlist.txt")), std::string::npos);

    Config bad_key = config(url("/patchlist.txt"));
    bad_key.patcher.signing_public_key = "not a key";
    auto refused = fetch(bad_key);
    ASSERT_FALSE(refused);
    // The space in "not a key" is the first character outside the base64 alphabet: ASCII 32 at
    // offset 3, counted from zero.
    EXPECT_EQ(refused.error().to_string(),
              "Invalid configuration: Signing public key is not valid base64: Invalid symbol 32, offset 3.");
    // Each of the two runs downloads the list but stops at the key, so no ".sig" request appears.
    EXPECT_EQ(requested(2), (std::vector<std::string>{"/patchlist.txt", "/patchlist.txt"}));
}

TEST_F(PatchListFetchTest, NoCandidateSendsNoRequest) {
    // URLs made only of spaces do not count as candidates, so this configuration is treated like
    // an empty one.
    auto none = fetch(config("  ", {{"blank", " ", 0}}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "Invalid configuration: No patch list URL and no mirrors configured");
    EXPECT_TRUE(requested().empty());
}

TEST_F(PatchListFetchTest, InvalidUtf8IsVerifiedAsReceivedAndParsedLossily) {
    // The byte E9 followed by "." is not valid UTF-8. The signature covers that raw byte, so
    // verification must run before decoding puts U+FFFD in its place; checking the decoded text
    // would fail.
    publish("patchlist.txt", std::string_view("caf\xE9.thor\nb.thor\n"));
    auto pending = fetch(config(url("/patchlist.txt")));
    ASSERT_TRUE(pending) << pending.error().to_string();
    EXPECT_EQ(names(*pending), (std::vector<std::string>{"caf\uFFFD.thor", "b.thor"}));
}

// An editor's byte-order mark: the signature is over the bytes as served, mark included, and
// the mark is no part of the first line, be it a comment or a patch.
TEST_F(PatchListFetchTest, AByteOrderMarkIsVerifiedAsServedAndNotReadAsPartOfTheFirstLine) {
    const std::string mark = "\xEF\xBB\xBF";
    for (const std::string& list : {mark + "# server patches\r\na.thor\r\n", mark + "a.thor 00ff\n"}) {
        publish("patchlist.txt", list);
        auto pending = fetch(config(url("/patchlist.txt")));
        ASSERT_TRUE(pending) << pending.error().to_string();
        EXPECT_EQ(names(*pending), std::vector<std::string>{"a.thor"}) << list;
    }
}

TEST_F(PatchListFetchTest, AnUnreadableRecordFailsAfterVerification) {
    publish("patchlist.txt", "a.thor\n");
    ASSERT_TRUE(PatchListSource::create(config("")));
    std::filesystem::create_directory(game / ".patch_cache" / "applied_patches.txt");
    auto pending = fetch(config(url("/patchlist.txt")));
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(capture.messages(log::Level::Info, downloader).back(), "Signature verified for " + url("/patchlist.txt"));
}

TEST_F(PatchListFetchTest, SignatureDocumentsAreReadAsTheirDeclaredText) {
    const std::string document = "a.thor\n";
    test::write_file(site / "doc", document);
    const auto bytes = test::bytes_of(document);
    auto client = HttpClient::create(with_user_agent({}));
    ASSERT_TRUE(client);
    // Supplies the wording for a signature that is not there: it receives the signature's URL and
    // the status text, and the result becomes the text of the signature error.
    const auto missing = [](std::string_view sig, std::string_view status) {
        return std::string(sig) + " / " + std::string(status);
    };
    // Runs the same request each time it is called, so the outcome follows whatever doc.sig holds
    // at that moment: first nothing, then the signed text.
    const auto check = [&] {
        auto result = check_detached_signature(**client, url("/doc"), bytes, pair.public_key_text(), missing,
                                               "zelk_core::verifier");
        return result ? std::string("verified") : result.error().to_string();
    };
    EXPECT_EQ(check(), "Signature verification failed: " + url("/doc.sig") + " / 404 Not Found");
    // A leading byte-order mark is dropped before the base64 is read.
    test::write_file(site / "doc.sig", "\xEF\xBB\xBF" + pair.sign(document));
    EXPECT_EQ(check(), "verified");
    EXPECT_EQ(capture.messages(log::Level::Info, "zelk_core::verifier"),
              std::vector<std::string>{"Signature verified for " + url("/doc")});

    // A signature in another character set is read as the text its head declares.
    const std::string signature = pair.sign(document);
    // Base64 is plain ASCII, so UTF-16 only adds a zero byte to each character: "A" becomes 00 41
    // in big-endian order and 41 00 in little-endian.
    auto utf16 = [&](bool big_endian) {
        std::string out;
        for (char c : signature) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    // "utf-16" without a byte-order mark is read as little-endian. The third case declares no
    // charset and relies on its FE FF mark, and the Shift_JIS one works because base64 characters
    // have the same bytes there as in ASCII.
    const std::pair<std::string, std::string> documents[] = {
        {"text/plain; charset=utf-16", utf16(false)},
        {"text/plain; charset=UTF-16BE", utf16(true)},
        {"application/octet-stream", "\xFE\xFF" + utf16(true)},
        {"text/plain; charset=shift_jis", signature},
    };
    for (const auto& served : documents) {
        // Plain references, because the lambda below uses both values and C++ before C++20 does
        // not let a lambda capture structured bindings.
        const std::string& type = served.first;
        const std::string& body = served.second;
        test::RawServer signature_server([&](test::RawExchange& exchange) {
            exchange.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                                      "Connection: close\r\n\r\n{}",
                                      type, body.size(), body));
        });
        auto result = check_detached_signature(**client, signature_server.url() + "/doc", bytes,
                                               pair.public_key_text(), missing, "zelk_core::verifier");
        EXPECT_TRUE(result) << type << ": " << result.error().to_string();
    }

    // A signature that stops arriving after its head is one that could not be read, whether
    // some of its body came or none.
    HttpClientOptions impatient = with_user_agent({});
    // Must stay well under the server's pause of 3000 ms, so that the client gives up while the
    // connection is still open.
    impatient.total_timeout = std::chrono::milliseconds(500);
    auto short_client = HttpClient::create(impatient);
    ASSERT_TRUE(short_client);
    for (std::string body_start : {"AAAA", ""}) {
        test::RawServer stalling([body_start](test::RawExchange& exchange) {
            // Announces 89 bytes but sends four or none, so the head arrives complete and the wait
            // happens in the body.
            exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 89\r\nConnection: close\r\n\r\n" + body_start);
            exchange.pause(3000);
        });
        auto stalled = check_detached_signature(**short_client, stalling.url() + "/doc", bytes, pair.public_key_text(),
                                                missing, "zelk_core::verifier");
        ASSERT_FALSE(stalled);
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // rest of the message is left open.
        EXPECT_EQ(stalled.error().text().rfind("Could not read " + stalling.url() + "/doc.sig: ", 0), 0u)
            << stalled.error().text();
    }

    auto unreachable = check_detached_signature(**client, "http://127.0.0.1:1/doc", bytes, pair.public_key_text(),
                                                missing, "zelk_core::verifier");
    ASSERT_FALSE(unreachable);
    // Without any response the message says "Could not fetch", in contrast to "Could not read" for
    // a response whose body stalled.
    EXPECT_EQ(unreachable.error().text().rfind("Could not fetch http://127.0.0.1:1/doc.sig: ", 0), 0u)
        << unreachable.error().text();
}

}  // namespace
}  // namespace zelk::core
