/*
 * Downloads files as a single stream from nginx or from a scripted raw server, then checks the
 * bytes on disk, the error text and the progress reports. The fixture probes the URL first and
 * passes the probed info on to the download, so a scripted server has to answer a HEAD as well as
 * a GET. Tests create the destination's parent folder themselves, and some plant a partial file
 * there to steer the choice between resuming and starting again. Progress flows through a cell
 * into a list that is read once the download call has returned.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "base/log.h"
#include "core/download/download_constants.h"
#include "core/download/parallel_downloader.h"
#include "core/download/partial_files.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/ranged_answers.h"

namespace zelk::core {
namespace {

using namespace std::chrono_literals;

struct Report {
    std::uint64_t downloaded;
    std::uint64_t total;
    // Read from the steady clock inside the callback, so a change of the wall clock can't distort
    // the gap between two reports.
    std::chrono::steady_clock::time_point at;
};

// Collects every progress report of one download.
struct Reports {
    // Held while the callback appends. The tests read `seen` without it, which works because they
    // do so after the download has returned.
    std::mutex mutex;
    std::vector<Report> seen;
    // The returned function keeps a bare pointer to this object, so a Reports must outlive each
    // callback and cell made from it.
    ProgressCallback callback() {
        return [this](std::uint64_t downloaded, std::uint64_t total) {
            std::lock_guard lock(mutex);
            seen.push_back({downloaded, total, std::chrono::steady_clock::now()});
        };
    }
    // Each call makes a new cell over the same list, so two downloads given one Reports append to
    // the same `seen`.
    SharedProgressCell cell() { return std::make_shared<ProgressCell>(callback()); }
};

std::string read_text(const std::filesystem::path& path) {
    auto bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The check is an EXPECT because ASSERT leaves the function without a value, which compiles only
// where the return type is void.
ParallelDownloader make_downloader(HttpClientOptions options = patch_run_client_options(download_idle_connections)) {
    auto downloader = ParallelDownloader::create(Config{}, std::move(options));
    EXPECT_TRUE(downloader.has_value());
    return std::move(*downloader);
}

class StreamDownload : public ::testing::Test {
protected:
    // Members are built before this body runs, so nginx has already been constructed on a folder
    // that is still empty. The files only have to exist before the first request.
    StreamDownload() {
        test::write_file(root / "file.bin", content);
        test::write_file(root / "empty.bin", "");
    }

    // An error from the probe is returned as it is, so a failed result can come from either step.
    // Comparing the error's text, or looking at the partial file, tells the two apart.
    CoreResult<std::filesystem::path> stream(const std::string& url, Reports& reports) {
        auto info = downloader.probe_remote_file(url);
        if (!info) return tl::unexpected(info.error());
        return downloader.download_stream(url, destination, *info, reports.cell());
    }

    // The order of these members matters: nginx is initialised from root, destination from target
    // and part from destination. Destruction runs the other way, so nginx goes before the folder
    // it serves.
    test::TempDir root;
    test::TempDir target;
    // The length is repeated as a literal in the tests' ranges, headers and error texts (5000,
    // 4999), so changing it means changing those too.
    std::string content = test::sample_bytes(5000);
    test::NginxServer nginx{root.path()};
    ParallelDownloader downloader = make_downloader();
    std::filesystem::path destination = target / "sub" / "file.bin";
    std::filesystem::path part = part_file_path(destination);
};

TEST_F(StreamDownload, FreshStreamReportsAtOpenAndAtTheEnd) {
    std::filesystem::create_directories(destination.parent_path());
    Reports reports;
    log::Capture capture;
    auto result = stream(nginx.url() + "/file.bin", reports);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(*result, destination);
    EXPECT_EQ(read_text(destination), content);
    EXPECT_FALSE(std::filesystem::exists(part));
    // Stops the test here if there are too few reports, because front() and back() on an empty
    // vector are undefined. The opening and the closing report make two; how many come between
    // them depends on timing.
    ASSERT_GE(reports.seen.size(), 2u);
    EXPECT_EQ(reports.seen.front().downloaded, 0u);
    EXPECT_EQ(reports.seen.front().total, 5000u);
    EXPECT_EQ(reports.seen.back().downloaded, 5000u);
    // The whole list is compared, so an additional Info line for this target, such as one about
    // resuming, would fail the test.
    EXPECT_EQ(capture.messages(log::Level::Info, download_log_target),
              std::vector<std::string>{"Stream download completed: " + quoted_path(destination)});
    // nginx logs "-" for a request header that was not sent, so the last request asked for the
    // whole file.
    EXPECT_EQ(nginx.access_log().back().range, "-");
}

TEST_F(StreamDownload, ResumesAShorterPartialFileWithARange) {
    std::filesystem::create_directories(destination.parent_path());
    // These are the file's true first 1000 bytes, so the result is right only if the other 4000
    // are appended behind them.
    test::write_file(part, content.substr(0, 1000));
    Reports reports;
    log::Capture capture;
    auto result = stream(nginx.url() + "/file.bin", reports);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(read_text(destination), content);
    EXPECT_EQ(nginx.access_log().back().range, "bytes=1000-");
    EXPECT_EQ(nginx.access_log().back().status, 206);
    // Progress counts from the start of the file and not of this transfer: the 1000 bytes already
    // on disk are in the first report.
    EXPECT_EQ(reports.seen.front().downloaded, 1000u);
    EXPECT_EQ(capture.messages(log::Level::Info, download_log_target).front(), "Resuming stream from byte 1000");
}

TEST_F(StreamDownload, PartialFilesThatCannotBeContinuedAreDropped) {
    std::filesystem::create_directories(destination.parent_path());
    // The first partial file is short enough to continue but is fetched from a different path. The
    // other two hold 5000 and 6000 bytes for a file of 5000, so there is no remaining range to ask
    // for.
    for (const auto& [path, partial_length] : {std::pair{std::string("/noranges/file.bin"), 1000},
                                               std::pair{std::string("/file.bin"), 5000},
                                               std::pair{std::string("/file.bin"), 6000}}) {
        SCOPED_TRACE(path + " " + std::to_string(partial_length));
        // Filled with 'x', so bytes kept from it would show up in the content comparison.
        test::write_file(part, std::string(static_cast<std::size_t>(partial_length), 'x'));
        // Made anew in each pass, so that front() is this pass's opening report. The destination,
        // by contrast, stays in place from one pass to the next.
        Reports reports;
        ASSERT_TRUE(stream(nginx.url() + path, reports).has_value());
        EXPECT_EQ(read_text(destination), content);
        EXPECT_EQ(nginx.access_log().back().range, "-");
        EXPECT_EQ(reports.seen.front().downloaded, 0u);
    }
}

TEST_F(StreamDownload, EmptyFileGivesAnEmptyDestination) {
    std::filesystem::create_directories(destination.parent_path());
    Reports reports;
    ASSERT_TRUE(stream(nginx.url() + "/empty.bin", reports).has_value());
    EXPECT_EQ(read_text(destination), "");
    // Exactly two reports, the opening and the closing one, both 0 of 0. A progress callback
    // therefore has to cope with a total of zero, for example when it works out a percentage.
    ASSERT_EQ(reports.seen.size(), 2u);
    for (const Report& report : reports.seen) EXPECT_EQ(std::pair(report.downloaded, report.total), (std::pair<std::uint64_t, std::uint64_t>(0, 0)));
}

TEST_F(StreamDownload, A200AnswerToARangeRestartsThePartialFile) {
    test::RawServer server([&](test::RawExchange& exchange) {
        // Declares ranges on HEAD but ignores them on GET.
        std::string request = exchange.request();
        // Erasing five characters removes the header's name and leaves ": bytes=1000-". The
        // handler relies on the GET carrying a range, since erase throws std::out_of_range when
        // find gives npos. Only a copy is edited, so server.received() still shows the request as
        // it was sent.
        if (!test::is_head_request(request)) request.erase(request.find("Range:"), 5);
        exchange.send(test::ranged_answer(content, request));
    });
    std::filesystem::create_directories(destination.parent_path());
    test::write_file(part, std::string(1000, 'x'));
    Reports reports;
    ASSERT_TRUE(stream(server.url() + "/file.bin", reports).has_value());
    EXPECT_EQ(read_text(destination), content);
    // The opening report says 0 and not 1000, so the restart has been decided by the time it is
    // made.
    EXPECT_EQ(reports.seen.front().downloaded, 0u);
    EXPECT_NE(server.received().back().find("Range: bytes=1000-"), std::string::npos);
}

TEST_F(StreamDownload, A206ForAnotherRangeIsRefusedBeforeWriting) {
    test::RawServer server([&](test::RawExchange& exchange) {
        if (test::is_head_request(exchange.request())) {
            exchange.send(test::ranged_answer(content, exchange.request()));
            return;
        }
        // The GET asks for bytes from 1000 on, but this answer starts at 0. Appending it would put
        // the start of the file behind the 1000 bytes already there and give 6000 in all.
        exchange.send("HTTP/1.1 206 Partial Content\r\nContent-Length: 5000\r\nContent-Range: bytes 0-4999/5000\r\n"
                      "Connection: close\r\n\r\n" + content);
    });
    std::filesystem::create_directories(destination.parent_path());
    test::write_file(part, content.substr(0, 1000));
    Reports reports;
    auto result = stream(server.url() + "/file.bin", reports);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(),
              "Download failed: Resumed stream range mismatch: expected bytes 1000-4999/5000, got bytes 0-4999/5000");
    // The refused answer leaves the partial file just as it was, so its 1000 bytes are not lost.
    EXPECT_EQ(read_text(part), content.substr(0, 1000));
    // Not even the opening report is made: the range is checked before it.
    EXPECT_TRUE(reports.seen.empty());
}

TEST_F(StreamDownload, ABodyThatEndsEarlyIsNotTakenForTheFile) {
    // No Content-Length on the GET: the body ends cleanly when the connection closes.
    test::RawServer server([&](test::RawExchange& exchange) {
        if (test::is_head_request(exchange.request())) {
            exchange.send(test::ranged_answer(content, exchange.request()));
        } else {
            // With no declared length, the HTTP layer sees a normal end after 4999 bytes. Only
            // comparing the count with the probed size reveals the missing byte.
            exchange.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + content.substr(0, 4999));
        }
    });
    std::filesystem::create_directories(destination.parent_path());
    Reports reports;
    auto result = stream(server.url() + "/file.bin", reports);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "Download failed: Stream incomplete: got 4999 bytes, expected 5000");
    EXPECT_FALSE(std::filesystem::exists(destination));
    // The bytes that did arrive stay in the partial file, while the destination is never created.
    EXPECT_EQ(read_text(part), content.substr(0, 4999));
    EXPECT_NE(reports.seen.back().downloaded, 5000u);
}

// A body that goes on past the length the HEAD gave (the list's size, when it gives one) is
// cut off there: no more of it reaches the disk, however much the server sends.
TEST_F(StreamDownload, ABodyLongerThanTheFileIsNeverReadPastItsLength) {
    const std::string extra = test::sample_bytes(4 * 1024 * 1024, 2);
    test::RawServer server([&](test::RawExchange& exchange) {
        if (test::is_head_request(exchange.request())) {
            exchange.send(test::ranged_answer(content, exchange.request()));
        } else {
            // Without a Content-Length the head gives no hint of the surplus; it shows only when
            // the byte count goes past 5000.
            exchange.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + content + extra);
        }
    });
    std::filesystem::create_directories(destination.parent_path());
    Reports reports;
    auto result = stream(server.url() + "/file.bin", reports);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "Download failed: Stream longer than expected: more than 5000 bytes");
    EXPECT_FALSE(std::filesystem::exists(destination));
    // An upper bound and not an exact size, because how much was written before the stop is left
    // open. The partial file must still exist, since file_size throws for a path that is absent.
    EXPECT_LE(std::filesystem::file_size(part), content.size());
}

TEST_F(StreamDownload, StatusAndTransportFailures) {
    test::RawServer not_found([&](test::RawExchange& exchange) {
        if (test::is_head_request(exchange.request())) {
            exchange.send(test::ranged_answer(content, exchange.request()));
        } else {
            // The reason phrase differs from the usual one on purpose: the expected error says
            // "Not Found", so its text follows the status code and not the server's wording.
            exchange.send("HTTP/1.1 404 Gone Away\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
    });
    std::filesystem::create_directories(destination.parent_path());
    Reports reports;
    auto missing = stream(not_found.url() + "/file.bin", reports);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "Download failed: HTTP error: 404 Not Found");
    EXPECT_FALSE(std::filesystem::exists(part));

    test::RawServer cut([&](test::RawExchange& exchange) {
        if (test::is_head_request(exchange.request())) {
            exchange.send(test::ranged_answer(content, exchange.request()));
        } else {
            // Here the length is declared, so the early close after 300 of 5000 bytes is a
            // transport error, reported as Network, and not the "Stream incomplete" case.
            exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + content.substr(0, 300));
        }
    });
    auto broken = stream(cut.url() + "/file.bin", reports);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind(), CoreError::Kind::Network);
    EXPECT_EQ(read_text(part), content.substr(0, 300));
}

// Sends the file in 40 pieces, 15 ms apart.
void trickle(test::RawExchange& exchange, const std::string& content) {
    if (test::is_head_request(exchange.request())) {
        exchange.send(test::ranged_answer(content, exchange.request()));
        return;
    }
    exchange.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n");
    // 5000 bytes give pieces of 125, so the body takes at least 40 × 15 = 600 ms. Content shorter
    // than 40 bytes would make the step 0 and the loop endless.
    const std::size_t piece = content.size() / 40;
    for (std::size_t offset = 0; offset < content.size(); offset += piece) {
        // When send or pause returns false the handler gives up, leaving the body short of its
        // declared length.
        if (!exchange.send(std::string_view(content).substr(offset, piece)) || !exchange.pause(15)) return;
    }
}

TEST_F(StreamDownload, ReportsWhileBytesArriveAreAtLeastAnIntervalApart) {
    test::RawServer server([&](test::RawExchange& exchange) { trickle(exchange, content); });
    std::filesystem::create_directories(destination.parent_path());
    Reports reports;
    ASSERT_TRUE(stream(server.url() + "/file.bin", reports).has_value());
    ASSERT_GE(reports.seen.size(), 3u);
    // Every report between the first and the last came at least 150 ms after the one before
    // (the first is measured from just before the opening report, so start at the third).
    for (std::size_t i = 2; i + 1 < reports.seen.size(); ++i) {
        EXPECT_GE(reports.seen[i].at - reports.seen[i - 1].at, PROGRESS_INTERVAL);
        EXPECT_GT(reports.seen[i].downloaded, reports.seen[i - 1].downloaded);
    }
}

TEST_F(StreamDownload, TheWholeRequestLimitEndsASlowBody) {
    test::RawServer server([&](test::RawExchange& exchange) { trickle(exchange, content); });
    HttpClientOptions options = patch_run_client_options(download_idle_connections);
    // Well below the 600 ms or more that the body needs, so the limit strikes in the middle of the
    // transfer.
    options.total_timeout = 200ms;
    ParallelDownloader impatient = make_downloader(options);
    std::filesystem::create_directories(destination.parent_path());
    // The HEAD is answered without pauses, so the probe fits in the limit and the timeout falls on
    // the GET.
    auto info = impatient.probe_remote_file(server.url() + "/file.bin");
    ASSERT_TRUE(info.has_value());
    Reports reports;
    auto result = impatient.download_stream(server.url() + "/file.bin", destination, *info, reports.cell());
    ASSERT_FALSE(result.has_value());
    // Makes sure that the error carries an HTTP cause before the next line dereferences it.
    ASSERT_TRUE(result.error().http().has_value());
    EXPECT_EQ(result.error().http()->kind, HttpError::Kind::Timeout);
}

}  // namespace
}  // namespace zelk::core
