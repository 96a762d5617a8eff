#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/utf8_path.h"
#include "core/download/parallel_downloader.h"
#include "core/download/partial_files.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/ranged_answers.h"

namespace zelk::core {
namespace {

std::string read_text(const std::filesystem::path& path) {
    auto bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a function
// that returns something.
ParallelDownloader downloader_for(std::vector<MirrorConfig> mirrors) {
    Config config;
    config.patcher.mirrors = std::move(mirrors);
    auto downloader = ParallelDownloader::create(std::move(config));
    EXPECT_TRUE(downloader.has_value());
    return std::move(*downloader);
}

// Keeps the order of the log, unlike a sorted list, because the order in which mirrors are asked
// is what these tests check.
std::vector<std::string> uris_requested(const test::NginxServer& server) {
    std::vector<std::string> uris;
    for (const auto& entry : server.access_log()) uris.push_back(entry.method + " " + entry.uri);
    return uris;
}

class MirrorDownload : public ::testing::Test {
protected:
    MirrorDownload() {
        // The folders start empty, so a mirror answers 404 until a test puts a file into its
        // folder.
        for (const char* folder : {"a", "b", "c"}) std::filesystem::create_directories(root / folder);
    }

    test::TempDir root;
    test::TempDir target;
    test::NginxServer nginx{root.path()};
    // Nothing in the fixture creates these two folders, so a successful download has to create
    // them itself.
    std::filesystem::path destination = target / "deep" / "er" / "a.thor";
    std::string content = test::sample_bytes(3000);
};

TEST_F(MirrorDownload, MirrorsAreTriedByPriorityWithTiesInConfigurationOrder) {
    const std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();
    // Sorted by priority this gives B, C, A, Last: B and C share priority 1 and keep their
    // configured order. The largest 32-bit value has to sort last, which comparing by signed
    // subtraction could get wrong.
    auto downloader = downloader_for({{"Last", nginx.url() + "/c", largest},
                                      {"A", nginx.url() + "/a", 2},
                                      {"B", nginx.url() + "/b", 1},
                                      {"C", nginx.url() + "/c", 1}});
    log::Capture capture;
    auto result = downloader.download_with_mirrors("a.thor", destination, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "Download failed: HTTP error on HEAD: 404 Not Found");
    EXPECT_EQ(uris_requested(nginx),
              (std::vector<std::string>{"HEAD /b/a.thor", "HEAD /c/a.thor", "HEAD /a/a.thor", "HEAD /c/a.thor"}));
    EXPECT_EQ(capture.messages(log::Level::Warn, download_log_target).front(),
              "Mirror B failed for a.thor: Download failed: HTTP error on HEAD: 404 Not Found");
    EXPECT_EQ(capture.messages(log::Level::Info, download_log_target).front(),
              "Downloading from mirror B: " + nginx.url() + "/b/a.thor");
    // The list is still in its configured order, so trying mirrors by priority must not reorder
    // the stored configuration.
    EXPECT_EQ(downloader.config().patcher.mirrors.front().name, "Last");
}

TEST_F(MirrorDownload, FirstMirrorFailsSecondDeliversThirdIsNeverAsked) {
    test::write_file(root / "b" / "a.thor", content);
    // All priorities are equal, so the configured order decides. The extra slashes after b must be
    // trimmed, since the request expected below is "/b/a.thor".
    auto downloader = downloader_for({{"A", nginx.url() + "/a", 0}, {"B", nginx.url() + "/b///", 0},
                                      {"C", nginx.url() + "/c", 0}});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    log::Capture capture;
    auto result = downloader.download_with_mirrors(
        "a.thor", destination, [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); });
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(*result, destination);
    EXPECT_EQ(read_text(destination), content);
    // Mirror A fails on HEAD, so no GET is sent to it, and C gets no request once B has delivered.
    EXPECT_EQ(uris_requested(nginx), (std::vector<std::string>{"HEAD /a/a.thor", "HEAD /b/a.thor", "GET /b/a.thor"}));
    EXPECT_EQ(capture.messages(log::Level::Warn, download_log_target).size(), 1u);
    EXPECT_EQ(capture.messages(log::Level::Info, download_log_target).back(), "Mirror B delivered a.thor");
    // The sample content is 3000 bytes, so the last report shows it complete.
    EXPECT_EQ(reports.back(), (std::pair<std::uint64_t, std::uint64_t>(3000, 3000)));
}

TEST_F(MirrorDownload, EveryMirrorFailingLeavesNoPartialFiles) {
    // The first mirror breaks off mid-body, leaving a partial file that must be cleaned up.
    test::RawServer cut([&](test::RawExchange& exchange) {
        if (test::is_head_request(exchange.request())) {
            exchange.send(test::ranged_answer(content, exchange.request()));
        } else {
            // Promises 3000 bytes but closes after 10, so this mirror passes the probe and fails
            // during the transfer.
            exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nConnection: close\r\n\r\n" + content.substr(0, 10));
        }
    });
    // Three different failures: a body cut short, a URL that is not empty but has nothing left
    // once its slashes are trimmed, and a 404. The last one tried supplies the error that is
    // returned.
    auto downloader = downloader_for({{"Cut", cut.url(), 0}, {"Slashes", "///", 1}, {"Missing", nginx.url() + "/a", 2}});
    log::Capture capture;
    auto result = downloader.download_with_mirrors("a.thor", destination, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "Download failed: HTTP error on HEAD: 404 Not Found");
    auto warnings = capture.messages(log::Level::Warn, download_log_target);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_TRUE(warnings[0].starts_with("Mirror Cut failed for a.thor: Network error: "));
    EXPECT_TRUE(warnings[1].starts_with("Mirror Slashes failed for a.thor: Network error: ")) << warnings[1];
    // The address shown has no host, which confirms that the mirror was tried with the bare path
    // and not skipped as an empty URL.
    EXPECT_NE(warnings[1].find("(/a.thor)"), std::string::npos);
    // The later mirrors fail before any body arrives, so a leftover part file here could come only
    // from the first mirror.
    EXPECT_FALSE(std::filesystem::exists(part_file_path(destination)));
    EXPECT_FALSE(std::filesystem::exists(journal_path(destination)));
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(MirrorDownload, EmptyListsAndEmptyUrls) {
    log::Capture capture;
    bool called = false;
    // With no mirrors at all, the call fails as a configuration error before anything is logged or
    // the callback is used.
    auto none = downloader_for({}).download_with_mirrors("a.thor", destination, [&](auto, auto) { called = true; });
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().to_string(), "Invalid configuration: No mirrors configured");
    EXPECT_TRUE(capture.records().empty());

    auto blank = downloader_for({{"One", "", 0}, {"Two", "", 1}}).download_with_mirrors("a.thor", destination, {});
    ASSERT_FALSE(blank.has_value());
    // Skipped mirrors leave no error of their own to pass on, so this general message is returned
    // instead.
    EXPECT_EQ(blank.error().to_string(), "Download failed: All mirrors failed");
    // The same capture covers both calls, so these two warnings are also proof that the first call
    // logged none.
    EXPECT_EQ(capture.messages(log::Level::Warn, download_log_target),
              (std::vector<std::string>{"Skipping mirror One with empty URL", "Skipping mirror Two with empty URL"}));
    EXPECT_FALSE(called);
    EXPECT_TRUE(nginx.access_log().empty());
}

// Runs two downloads at once on one downloader. Each callback records the totals it sees, so a
// report sent to the wrong callback would show up as a second value in its set.
TEST_F(MirrorDownload, TwoDownloadsShareTheClientButNotTheirReports) {
    const std::string large = test::sample_bytes(2 * 1024 * 1024 + 5, 2);
    test::write_file(root / "a" / "small.bin", content);
    test::write_file(root / "a" / "large.bin", large);
    auto downloader = downloader_for({{"A", nginx.url() + "/a", 0}});
    std::set<std::uint64_t> small_totals;
    std::set<std::uint64_t> large_totals;
    std::thread other([&] {
        auto result = downloader.download_with_mirrors("large.bin", target / "large.bin",
                                                       [&](std::uint64_t, std::uint64_t total) { large_totals.insert(total); });
        EXPECT_TRUE(result.has_value());
    });
    auto result = downloader.download_with_mirrors("small.bin", target / "small.bin",
                                                   [&](std::uint64_t, std::uint64_t total) { small_totals.insert(total); });
    // Joined before the ASSERT, because an early return with the thread still joinable would end
    // the whole program. The join also makes it safe to read large_totals here.
    other.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(read_text(target / "small.bin"), content);
    EXPECT_EQ(read_text(target / "large.bin"), large);
    EXPECT_EQ(small_totals, std::set<std::uint64_t>{3000});
    EXPECT_EQ(large_totals, std::set<std::uint64_t>{large.size()});
}

// A mirror whose HEAD gives another length than the list fails before a byte is fetched,
// on the streamed path and on the chunked one, and the next mirror delivers.
TEST_F(MirrorDownload, AHeadLengthOtherThanTheListedSizeFailsTheMirrorBeforeAnyByte) {
    const std::string chunked = test::sample_bytes(2 * 1024 * 1024 + 5, 3);
    for (const std::string& listed : {content, chunked}) {
        std::filesystem::remove_all(root / "a");
        std::filesystem::create_directories(root / "a");
        std::filesystem::remove_all(target.path() / "deep");
        // The first mirror claims a larger file of that name; four times the chunked file
        // would presize four times its length.
        test::write_file(root / "a" / "a.thor", test::sample_bytes(listed.size() * 4, 4));
        test::write_file(root / "b" / "a.thor", listed);
        test::NginxServer server{root.path()};
        auto downloader = downloader_for({{"A", server.url() + "/a", 0}, {"B", server.url() + "/b", 1}});
        log::Capture capture;
        auto result = downloader.download_with_mirrors("a.thor", destination, {}, listed.size());
        ASSERT_TRUE(result.has_value()) << result.error().to_string();
        EXPECT_TRUE(read_text(destination) == listed) << "the file of mirror B";
        EXPECT_EQ(capture.messages(log::Level::Warn, download_log_target),
                  std::vector<std::string>{fmt::format(
                      "Mirror A failed for a.thor: Download failed: Size mismatch: the mirror has {} bytes, the patch "
                      "list says {}",
                      listed.size() * 4, listed.size())});
        std::vector<std::string> asked_of_a;
        for (const std::string& request : uris_requested(server))
            if (request.find("/a/") != std::string::npos) asked_of_a.push_back(request);
        EXPECT_EQ(asked_of_a, std::vector<std::string>{"HEAD /a/a.thor"}) << listed.size();
    }
}

// Names go into the address as one escaped path segment: "#" and "?" no longer cut it, and a
// name that needs no escaping is sent byte for byte.
TEST_F(MirrorDownload, NamesAreEscapedAsOnePathSegment) {
    struct Case {
        std::string name;
        std::string in_url;
    };
    // The last name cannot be a Windows file, so the server answers it from its configuration.
    const std::string unstorable = "x?y:*.thor";
    const std::vector<Case> cases = {
        {"a#b.thor", "a%23b.thor"},
        {"50%.thor", "50%25.thor"},
        {"\xC3\xBC.thor", "%C3%BC.thor"},
        {"p-1_(2)~!$&'+,;=@.thor", "p-1_(2)~!$&'+,;=@.thor"},
        {unstorable, "x%3Fy:*.thor"},
    };
    test::NginxServer server{root.path(), "location = \"/a/" + unstorable + "\" { return 200 \"content of " +
                                             unstorable + "\"; }"};
    auto downloader = downloader_for({{"A", server.url() + "/a", 0}});
    for (const Case& c : cases) {
        if (c.name != unstorable) test::write_file(root / "a" / path_from_utf8(c.name), "content of " + c.name);
        log::Capture capture;
        const std::filesystem::path file = target / "named.thor";
        auto result = downloader.download_with_mirrors(c.name, file, {});
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().to_string();
        EXPECT_EQ(read_text(file), "content of " + c.name);
        EXPECT_EQ(capture.messages(log::Level::Info, download_log_target).front(),
                  "Downloading from mirror A: " + server.url() + "/a/" + c.in_url);
        std::filesystem::remove(file);
    }
}

// Covers the three states in turn: nothing to remove, a part file alone, and both files together.
TEST(CleanupPartialFiles, RemovesWhateverIsThere) {
    test::TempDir folder;
    const auto destination = folder / "x.grf";
    // Missing files are not an error, so callers need not check what exists first.
    cleanup_partial_files(destination);
    test::write_file(part_file_path(destination), "part");
    cleanup_partial_files(destination);
    EXPECT_FALSE(std::filesystem::exists(part_file_path(destination)));
    test::write_file(part_file_path(destination), "part");
    test::write_file(journal_path(destination), "v1 4 -\n");
    cleanup_partial_files(destination);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(MirrorDownload, AFailedRenameOfThePartialFileNamesBothFiles) {
    struct Case {
        std::string what;
        std::size_t size;
    };
    const std::vector<Case> cases{{"streamed", 3000}, {"in chunks", (2u << 20) + 1000}};
    auto downloader = downloader_for({{"A", nginx.url() + "/a", 0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(root / "a" / "a.thor", test::sample_bytes(c.size));
        std::filesystem::create_directories(destination / "inside");
        auto result = downloader.download_with_mirrors("a.thor", destination, {});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), "IO error: Failed to rename " + part_file_path(destination).string() +
                                                  " to " + destination.string() + ": Is a directory (os error 21)");
        std::filesystem::remove_all(destination);
        cleanup_partial_files(destination);
    }
}

}  // namespace
}  // namespace zelk::core
