/*
 * Runs chunked downloads against local servers and checks the bytes, the requested ranges, the
 * progress reports and the log. A test first probes the remote file and passes the result to
 * download_chunked, which fills a part file and lists finished chunks in a journal; success leaves
 * only the destination, while failure leaves both for a later resume. Real nginx serves the
 * ordinary and resume cases, and ScriptedServer plays the faulty, slow or stalled ones. Chunks run
 * in parallel, so requests are compared sorted or by bounds rather than in a fixed order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "base/log.h"
#include "core/download/chunk_plan.h"
#include "core/download/parallel_downloader.h"
#include "core/download/partial_files.h"
#include "core/download/resume_journal.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/ranged_answers.h"

namespace zelk::core {
namespace {

using namespace std::chrono_literals;
using Progress = std::pair<std::uint64_t, std::uint64_t>;

// Collects the progress calls of a download. The cell's callback points back to this object, so
// the object has to outlive every cell made from it.
struct Reports {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    SharedProgressCell cell() {
        return std::make_shared<ProgressCell>([this](std::uint64_t downloaded, std::uint64_t total) {
            // Chunks run at the same time, so the list is guarded while they report. Tests read it
            // without the lock, after the download has returned.
            std::lock_guard lock(mutex);
            seen.emplace_back(downloaded, total);
        });
    }
};

std::string read_text(const std::filesystem::path& path) {
    auto bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Takes the downloader out of the result without a check, so every test here depends on create
// succeeding with an empty Config.
ParallelDownloader make_downloader() { return std::move(*ParallelDownloader::create(Config{})); }

std::vector<std::string> ranges_requested(const test::NginxServer& server) {
    std::vector<std::string> ranges;
    for (const auto& entry : server.access_log()) {
        // Keeping only GET leaves the requests of other methods out of the comparison.
        if (entry.method == "GET") ranges.push_back(entry.range);
    }
    // Parallel requests arrive in varying order, so they are sorted as text, not by number:
    // "bytes=10485760-" comes before "bytes=2097152-". Expected lists must follow the same order.
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// Member order matters here: nginx serves from root and so is declared after it, and the part and
// journal paths are derived from destination. A fresh fixture per test means no journal is carried
// over from another test.
class ChunkedDownload : public ::testing::Test {
protected:
    // Probes first because the download needs the remote file's details. A failed probe is passed
    // on as the error of the whole fetch.
    CoreResult<std::filesystem::path> fetch(const std::string& url, Reports& reports) {
        auto info = downloader.probe_remote_file(url);
        if (!info) return tl::unexpected(info.error());
        return downloader.download_chunked(url, destination, *info, reports.cell());
    }

    // The download from `url` fails with an error whose text holds `text`, and that error is the
    // one WARN line.
    void expect_one_failure_naming(const std::string& url, const std::string& text) {
        Reports reports;
        log::Capture capture;
        auto result = fetch(url, reports);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().to_string().find(text), std::string::npos) << result.error().to_string();
        // Several chunks may end badly once one has failed, but only a single warning may be
        // logged.
        EXPECT_EQ(capture.messages(log::Level::Warn, download_log_target).size(), 1u);
    }

    test::TempDir root;
    test::TempDir target;
    test::NginxServer nginx{root.path()};
    ParallelDownloader downloader = make_downloader();
    std::filesystem::path destination = target / "patch.thor";
    std::filesystem::path part = part_file_path(destination);
    std::filesystem::path journal = journal_path(destination);
};

TEST_F(ChunkedDownload, ChunkBoundariesAgainstNginx) {
    struct Case {
        std::size_t size;
        std::vector<std::string> ranges;
    };
    // A size of exactly one chunk (2097152 bytes) must not produce an empty second request, and
    // one byte more needs a second chunk holding just that byte. In the last case 3 * 2097152 =
    // 6291456, so the five extra bytes are 6291456 to 6291460.
    const Case cases[] = {
        {2097152, {"bytes=0-2097151"}},
        {2097153, {"bytes=0-2097151", "bytes=2097152-2097152"}},
        {3 * CHUNK_SIZE + 5, {"bytes=0-2097151", "bytes=2097152-4194303", "bytes=4194304-6291455", "bytes=6291456-6291460"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content = test::sample_bytes(c.size, static_cast<std::uint32_t>(c.size));
        test::write_file(root / "file.bin", content);
        // The server and its log are shared by all sizes, so only entries from this position on
        // belong to the current one.
        const std::size_t before = nginx.access_log().size();
        Reports reports;
        log::Capture capture;
        auto result = fetch(nginx.url() + "/file.bin", reports);
        ASSERT_TRUE(result.has_value()) << result.error().to_string();
        EXPECT_EQ(read_text(destination), content);
        // The part file and the journal must both be gone, or the next size would find the
        // leftovers of this one.
        EXPECT_FALSE(std::filesystem::exists(part));
        EXPECT_FALSE(std::filesystem::exists(journal));
        auto log = nginx.access_log();
        std::vector<std::string> ranges;
        for (std::size_t i = before; i < log.size(); ++i) {
            if (log[i].method == "GET") ranges.push_back(log[i].range);
        }
        std::sort(ranges.begin(), ranges.end());
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_EQ(reports.seen.back(), Progress(c.size, c.size));
        EXPECT_EQ(capture.messages(log::Level::Info, download_log_target),
                  std::vector<std::string>{"Chunked download completed: " + destination.string()});
    }
}

TEST_F(ChunkedDownload, ResumesOnlyTheChunksTheJournalDoesNotList) {
    // Six chunks: five full ones and a last one of 100 bytes, 10485760 to 10485859.
    const std::uint64_t total = 5 * CHUNK_SIZE + 100;
    const std::string content = test::sample_bytes(total, 7);
    test::write_file(root / "file.bin", content);
    auto info = downloader.probe_remote_file(nginx.url() + "/file.bin");
    ASSERT_TRUE(info.has_value());

    // Chunks 0 and 2 are on disk; the rest of the part file is zeros. Index 99 is past the end.
    std::string partial(total, '\0');
    // Copies the real bytes of the two finished chunks into place. If any other chunk were wrongly
    // taken as finished, its zeros would show up in the destination.
    for (std::uint64_t index : {0, 2}) {
        auto range = chunk_range(index, total);
        partial.replace(range.start, range.length(), content.substr(range.start, range.length()));
    }
    test::write_file(part, partial);
    // Besides the two real entries, the journal holds a repeated index with spaces around it and
    // an index beyond the last chunk. Neither may cause a failure or keep a missing chunk from
    // being fetched.
    test::write_file(journal, journal_header(*info) + "0\n2\n 2 \n99\n");
    Reports reports;
    log::Capture capture;
    auto result = downloader.download_chunked(nginx.url() + "/file.bin", destination, *info, reports.cell());
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(read_text(destination), content);
    // Chunks 5, 1, 3 and 4 in text order; chunks 0 and 2 are not asked for again.
    EXPECT_EQ(ranges_requested(nginx), (std::vector<std::string>{"bytes=10485760-10485859", "bytes=2097152-4194303",
                                                                 "bytes=6291456-8388607", "bytes=8388608-10485759"}));
    // The byte figure covers the two real chunks only, so index 99 adds nothing to it.
    EXPECT_EQ(capture.messages(log::Level::Info, download_log_target).front(),
              fmt::format("Resuming {}/file.bin: 3/6 chunks already on disk ({} bytes)", nginx.url(), 2 * CHUNK_SIZE));
    // Progress starts from the resumed bytes, at least 4194304 here, and not from zero.
    EXPECT_GE(reports.seen.front().first, 2 * CHUNK_SIZE);
}

TEST_F(ChunkedDownload, ATornLastJournalLineNamesNoChunk) {
    const std::uint64_t total = 3 * CHUNK_SIZE;
    const std::string content = test::sample_bytes(total, 12);
    test::write_file(root / "file.bin", content);
    auto info = *downloader.probe_remote_file(nginx.url() + "/file.bin");
    std::string partial(total, '\0');
    partial.replace(0, CHUNK_SIZE, content.substr(0, CHUNK_SIZE));
    test::write_file(part, partial);
    // "1" is what a power cut can leave of a line such as "12": chunk 1 is not on disk.
    test::write_file(journal, journal_header(info) + "0\n1");
    Reports reports;
    ASSERT_TRUE(downloader.download_chunked(nginx.url() + "/file.bin", destination, info, reports.cell()).has_value());
    // Chunk 0 has its line break and counts as finished. The final "1" has none, so chunk 1 is
    // fetched again along with chunk 2. Trusting it would leave 2 MiB of zeros in the destination.
    EXPECT_EQ(ranges_requested(nginx), (std::vector<std::string>{"bytes=2097152-4194303", "bytes=4194304-6291455"}));
    EXPECT_EQ(read_text(destination), content);
}

TEST_F(ChunkedDownload, EverythingJournaledNeedsNoRequest) {
    const std::uint64_t total = 2 * CHUNK_SIZE;
    const std::string content = test::sample_bytes(total, 3);
    test::write_file(root / "file.bin", content);
    auto info = *downloader.probe_remote_file(nginx.url() + "/file.bin");
    test::write_file(part, content);
    // Listed in reverse, since chunks may finish in any order and the journal need not be sorted.
    test::write_file(journal, journal_header(info) + "1\n0\n");
    Reports reports;
    ASSERT_TRUE(downloader.download_chunked(nginx.url() + "/file.bin", destination, info, reports.cell()).has_value());
    EXPECT_TRUE(ranges_requested(nginx).empty());
    EXPECT_EQ(read_text(destination), content);
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(reports.seen.back(), Progress(total, total));
    // With nothing left to transfer, the first report already stands at the full size, so a
    // progress display still reaches its end.
    EXPECT_GE(reports.seen.front().first, total);
}

TEST_F(ChunkedDownload, StaleJournalsAreStartedAfresh) {
    const std::uint64_t total = 2 * CHUNK_SIZE;
    const std::string content = test::sample_bytes(total, 4);
    test::write_file(root / "file.bin", content);
    auto info = *downloader.probe_remote_file(nginx.url() + "/file.bin");
    // Two ways to be stale, each listing both chunks as finished: a header whose quoted tag
    // differs from the remote file's, and a matching header beside a part file one byte too short.
    for (const auto& [journal_text, part_length] :
         {std::pair{std::string("v1 ") + std::to_string(total) + " \"other\"\n0\n1\n", total},
          std::pair{journal_header(info) + "0\n1\n", total - 1}}) {
        // The 'z' filler differs from the real content, so reusing any of it would fail the
        // comparison.
        test::write_file(part, std::string(part_length, 'z'));
        test::write_file(journal, journal_text);
        const std::size_t before = ranges_requested(nginx).size();
        Reports reports;
        ASSERT_TRUE(downloader.download_chunked(nginx.url() + "/file.bin", destination, info, reports.cell()).has_value());
        // The request log grows across both cases, so the check is for two more requests, one for
        // each chunk.
        EXPECT_EQ(ranges_requested(nginx).size(), before + 2);
        EXPECT_EQ(read_text(destination), content);
    }
}

// A scripted ranged server: `answer(chunk index, attempt for that chunk, request)` may return
// a raw answer, or an empty text for the well-behaved one.
class ScriptedServer {
public:
    using Script = std::function<std::string(std::uint64_t, int, test::RawExchange&)>;
    ScriptedServer(std::string content, Script script)
        : content_(std::move(content)), script_(std::move(script)), server_([this](test::RawExchange& exchange) {
              answer(exchange);
          }) {}

    std::string url() const { return server_.url() + "/file.bin"; }
    // Not const, because looking up a chunk that was never requested adds it with a count of zero.
    int attempts(std::uint64_t index) {
        std::lock_guard lock(mutex_);
        return attempts_[index];
    }
    int most_in_flight() const { return most_in_flight_.load(); }
    std::vector<std::uint64_t> arrival_order() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    void answer(test::RawExchange& exchange) {
        // Probe requests get a regular answer and return before any counting, so scripts and
        // counters see chunk requests only.
        if (test::is_head_request(exchange.request())) {
            exchange.send(test::ranged_answer(content_, exchange.request()));
            return;
        }
        auto range = test::requested_range(exchange.request());
        // The chunk follows from the first byte asked for: 4194304 / 2097152 = 2. A request
        // without a range counts as chunk 0.
        const std::uint64_t index = range ? range->first / CHUNK_SIZE : 0;
        int attempt = 0;
        {
            // The lock covers the bookkeeping only. Held across the script, it would make the
            // scripted pauses run one after another and hide any overlap.
            std::lock_guard lock(mutex_);
            // The script receives the count before the increment, so a chunk's first try is
            // attempt 0, while attempts() gives the total number of tries.
            attempt = attempts_[index]++;
            arrivals_.push_back(index);
        }
        const int now = ++in_flight_;
        // Raises the recorded maximum without a lock. A failed exchange reloads seen with the
        // current value, so the loop ends once this thread has stored its number or another has
        // stored one at least as high.
        for (int seen = most_in_flight_.load(); now > seen && !most_in_flight_.compare_exchange_weak(seen, now);) {
        }
        std::string scripted = script_(index, attempt, exchange);
        // A request counts from its arrival until its answer starts: once the last byte is
        // out, the client may rightly ask for its next chunk before this thread runs again,
        // and the scripted pauses keep every request that really overlaps inside the window.
        --in_flight_;
        exchange.send(scripted.empty() ? test::ranged_answer(content_, exchange.request()) : scripted);
    }

    std::string content_;
    Script script_;
    std::mutex mutex_;
    std::map<std::uint64_t, int> attempts_;
    std::vector<std::uint64_t> arrivals_;
    std::atomic<int> in_flight_{0};
    std::atomic<int> most_in_flight_{0};
    // Declared last because its handler uses all the members above: it starts after they are built
    // and is destroyed before them.
    test::RawServer server_;
};

TEST_F(ChunkedDownload, AtMostFourChunksInFlightStartedInAscendingOrder) {
    const std::string content = test::sample_bytes(8 * CHUNK_SIZE, 9);
    ScriptedServer server(content, [](std::uint64_t, int, test::RawExchange& exchange) {
        // Holds each request open long enough for the others to overlap with it; instant answers
        // might never show two at once.
        exchange.pause(40);
        return std::string();
    });
    Reports reports;
    ASSERT_TRUE(fetch(server.url(), reports).has_value());
    EXPECT_EQ(read_text(destination), content);
    EXPECT_LE(server.most_in_flight(), 4);
    // The upper bound alone would also hold for a download that runs one chunk at a time.
    EXPECT_GE(server.most_in_flight(), 2);
    // Chunk k cannot be sent before at least k - 3 lower chunks have finished.
    auto order = server.arrival_order();
    ASSERT_EQ(order.size(), 8u);
    // For example, the first arrival may be any of chunks 0 to 3, as four start together, but the
    // second can be chunk 4 at the highest, and only if another has finished by then.
    for (std::size_t position = 0; position < order.size(); ++position) EXPECT_LE(order[position], position + 3);
}

TEST_F(ChunkedDownload, FailedStatusesAreRetriedAfterPauses) {
    const std::string content = test::sample_bytes(2 * CHUNK_SIZE, 5);
    // Chunk 1 fails on attempts 0 and 1 and succeeds on attempt 2, which gives the three tries
    // counted below.
    ScriptedServer flaky(content, [](std::uint64_t index, int attempt, test::RawExchange&) {
        return index == 1 && attempt < 2 ? std::string("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                                         : std::string();
    });
    Reports reports;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(fetch(flaky.url(), reports).has_value());
    // Two failures mean two pauses, which together must last at least 600 ms. Only a lower bound
    // is checked, so a slow machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
    EXPECT_EQ(flaky.attempts(1), 3);
    EXPECT_EQ(read_text(destination), content);
}

TEST_F(ChunkedDownload, ThreeFailuresGiveTheLastError) {
    const std::string content = test::sample_bytes(CHUNK_SIZE, 6);
    ScriptedServer missing(content, [](std::uint64_t, int, test::RawExchange&) {
        return std::string("HTTP/1.1 404 Nope\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    Reports reports;
    log::Capture capture;
    auto result = fetch(missing.url(), reports);
    ASSERT_FALSE(result.has_value());
    // The error carries the standard phrase for 404 and not the server's own "Nope".
    EXPECT_EQ(result.error().to_string(), "Download failed: HTTP error: 404 Not Found");
    EXPECT_EQ(missing.attempts(0), 3);
    EXPECT_EQ(capture.messages(log::Level::Warn, download_log_target),
              std::vector<std::string>{"Chunk download failed: Download failed: HTTP error: 404 Not Found"});
    // Both files stay after a failure, so that a later call can resume from them.
    EXPECT_TRUE(std::filesystem::exists(part));
    EXPECT_TRUE(std::filesystem::exists(journal));

    // A bare line break is no HTTP status line, so this fails in the transport rather than with a
    // status. It is retried just as often, but ends as a Network error.
    ScriptedServer hang_up(content, [](std::uint64_t, int, test::RawExchange&) { return std::string("\r\n"); });
    auto broken = fetch(hang_up.url(), reports);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind(), CoreError::Kind::Network);
    EXPECT_EQ(hang_up.attempts(0), 3);
}

// An answer that arrives complete but with the wrong length or place is not retried, unlike a
// failed status. The checks afterwards make sure that none of its bytes were kept.
TEST_F(ChunkedDownload, WrongLengthsAndRangesFailAtOnceWithoutWriting) {
    const std::uint64_t total = 3 * CHUNK_SIZE;
    const std::string content = test::sample_bytes(total, 8);
    struct Case {
        std::string name;
        std::function<std::string(test::RawExchange&)> answer;
        std::string error_pattern;
    };
    // The patterns allow any chunk from 0 to 2, since all three get a bad answer and whichever
    // fails first decides the error. For overlong answers the reported count is 2097153, one byte
    // past the expected length, whatever the full size is.
    const Case cases[] = {
        {"whole file for every range",
         [&](test::RawExchange& exchange) {
             std::string request = exchange.request();
             // Removes the word "Range" and leaves its colon, so the helper no longer finds a
             // range and answers with the whole file.
             request.erase(request.find("Range:"), 5);
             return test::ranged_answer(content, request);
         },
         "Download failed: Chunk [0-2] short read: got 2097153 bytes, expected 2097152"},
        {"one byte short",
         [&](test::RawExchange& exchange) {
             auto range = *test::requested_range(exchange.request());
             return "HTTP/1.1 206 Partial Content\r\nContent-Length: 2097151\r\nContent-Range: bytes " +
                    std::to_string(range.first) + "-" + std::to_string(*range.second) + "/" + std::to_string(total) +
                    "\r\nConnection: close\r\n\r\n" + content.substr(range.first, CHUNK_SIZE - 1);
         },
         "Download failed: Chunk [0-2] short read: got 2097151 bytes, expected 2097152"},
        {"the first chunk's bytes with 200 for every range",
         [&](test::RawExchange&) {
             // For chunk 0 these are the right bytes in the right number, yet the answer must
             // still be refused: a 200 does not say which range it holds.
             return "HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\nConnection: close\r\n\r\n" + content.substr(0, CHUNK_SIZE);
         },
         "Download failed: Chunk [0-2] range mismatch: expected bytes [0-9]+-[0-9]+/6291456, got status 200 OK"},
        {"another range",
         [&](test::RawExchange&) {
             // Shifted by one byte: the right length, never the right place.
             return "HTTP/1.1 206 Partial Content\r\nContent-Length: 2097152\r\nContent-Range: bytes 1-2097152/" +
                    std::to_string(total) + "\r\nConnection: close\r\n\r\n" + content.substr(1, CHUNK_SIZE);
         },
         "Download failed: Chunk [0-2] range mismatch: expected bytes [0-9]+-[0-9]+/6291456, got bytes 1-2097152/6291456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left its part file and journal behind, so they are removed to start
        // each case from nothing.
        cleanup_partial_files(destination);
        ScriptedServer server(content, [&](std::uint64_t, int, test::RawExchange& exchange) { return c.answer(exchange); });
        Reports reports;
        log::Capture capture;
        auto result = fetch(server.url(), reports);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(std::regex_match(result.error().to_string(), std::regex(c.error_pattern))) << result.error().to_string();
        EXPECT_EQ(capture.messages(log::Level::Warn, download_log_target).size(), 1u);
        // At most one try each. It may also be none, as a chunk can be aborted before its request
        // reaches the server.
        for (std::uint64_t index = 0; index < 3; ++index) EXPECT_LE(server.attempts(index), 1);
        // No chunk reached the file or the journal.
        EXPECT_EQ(read_text(journal), "v1 6291456 \"v1\"\n");
        EXPECT_EQ(read_text(part), std::string(total, '\0'));
    }
}

TEST_F(ChunkedDownload, TheFirstFailureAbortsStalledChunksPromptly) {
    const std::string content = test::sample_bytes(4 * CHUNK_SIZE, 10);
    ScriptedServer server(content, [&](std::uint64_t index, int, test::RawExchange& exchange) {
        if (index == 3) {
            // Gives the other three chunks time to send their heads and stall, so the failure
            // finds them in the middle of a transfer.
            exchange.pause(200);
            return "HTTP/1.1 206 Partial Content\r\nContent-Length: 1\r\nContent-Range: bytes 0-0/" +
                   std::to_string(content.size()) + "\r\nConnection: close\r\n\r\nx";
        }
        // The other chunks send their head and then nothing until the server stops.
        exchange.send("HTTP/1.1 206 Partial Content\r\nContent-Length: 2097152\r\nContent-Range: bytes " +
                      std::to_string(index * CHUNK_SIZE) + "-" + std::to_string(index * CHUNK_SIZE + CHUNK_SIZE - 1) +
                      "/" + std::to_string(content.size()) + "\r\n\r\n");
        // Keeps the connection open without sending a body. If the failure did not abort these
        // chunks, the download would have to wait on them.
        while (exchange.pause(20)) {
        }
        return std::string();
    });
    expect_one_failure_naming(server.url(), "Chunk 3 range mismatch");
}

TEST_F(ChunkedDownload, AnEarlyFailureIsTakenUpOnlyOnceEveryLaterChunkHasStarted) {
    const std::string content = test::sample_bytes(8 * CHUNK_SIZE, 12);
    ScriptedServer server(content, [&](std::uint64_t index, int, test::RawExchange& exchange) {
        // Chunk 0 fails at once and for good (another range is not retried); chunks 1 to 3 take
        // a while, so chunks 5 to 7 still wait for a permit when the failure arrives, and the
        // last of them can start only once all three have ended. Chunk 4 takes longer still.
        if (index == 0) {
            return "HTTP/1.1 206 Partial Content\r\nContent-Length: 1\r\nContent-Range: bytes 0-0/" +
                   std::to_string(content.size()) + "\r\nConnection: close\r\n\r\nx";
        }
        // Chunk 4 takes the permit that chunk 0 gives up. At 400 ms it outlasts chunks 1 to 3, so
        // the remaining three permits come from those, each after it has ended.
        exchange.pause(index < 4 ? 150 : 400);
        return std::string();
    });
    expect_one_failure_naming(server.url(), "Chunk 0 range mismatch");
    // Chunks 5 to 7 are left out because the abort may reach them before their request gets to the
    // server.
    for (std::uint64_t index = 0; index < 5; ++index) EXPECT_EQ(server.attempts(index), 1) << "chunk " << index;
    // Chunks 1 to 3 ended before the last chunk could start, so the failure, taken up only then,
    // did not abort them: they are on disk and in the journal.
    std::set<std::uint64_t> listed;
    std::istringstream lines(read_text(journal));
    std::string line;
    // Skips the header line, on which std::stoull would throw because it does not start with a
    // number.
    std::getline(lines, line);
    while (std::getline(lines, line)) listed.insert(std::stoull(line));
    const std::string on_disk = read_text(part);
    for (std::uint64_t index : {1, 2, 3}) {
        EXPECT_TRUE(listed.contains(index)) << "chunk " << index;
        // Compares each chunk at its own offset, such as 4194304 for chunk 2. Checking a truth
        // value keeps 2 MiB of raw bytes out of the failure message.
        EXPECT_TRUE(on_disk.compare(index * CHUNK_SIZE, CHUNK_SIZE, content, index * CHUNK_SIZE, CHUNK_SIZE) == 0)
            << "chunk " << index;
    }
    EXPECT_FALSE(listed.contains(0));
}

TEST_F(ChunkedDownload, AThrowingCallbackPoisonsOnlyTheProgressCell) {
    const std::string content = test::sample_bytes(3 * CHUNK_SIZE, 11);
    test::write_file(root / "file.bin", content);
    std::atomic<int> calls{0};
    // Throws on its very first call. The exception must stay inside the progress cell, and the
    // download has to go on and complete.
    auto cell = std::make_shared<ProgressCell>([&](std::uint64_t, std::uint64_t) {
        ++calls;
        throw std::runtime_error("callback broke");
    });
    auto info = *downloader.probe_remote_file(nginx.url() + "/file.bin");
    auto result = downloader.download_chunked(nginx.url() + "/file.bin", destination, info, cell);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(read_text(destination), content);
    // Three chunks would report more than once, so a single call shows that the callback is not
    // tried again after it has thrown.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(cell->poisoned());
}

}  // namespace
}  // namespace zelk::core
