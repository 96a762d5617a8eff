/*
 * Checks how the raw header lines of a HEAD answer turn into the size, range support and validator
 * that a download is planned with. Header lists first go straight to the validator function; after
 * that, complete answers travel from a local raw server through a real client into the probe. Each
 * outcome, good or bad, is flattened to one string, so a single table can hold successes and error
 * texts alike.
 */
#include "core/download/remote_file_info.h"

#include <gtest/gtest.h>

#include "support/fault_server.h"

namespace zelk::core {
namespace {

HttpResponseHead head_with(std::vector<std::string> lines) { return HttpResponseHead{200, "HTTP/1.1 200 OK", lines}; }

TEST(RemoteValidator, PrefersTheEntityTagAndRefusesOddBytes) {
    // Blanks become underscores, which keeps the validator a single field in the blank-separated
    // header of the resume journal. The ETag decides even when it is unusable: with a non-ASCII
    // byte in it the result is "-", without falling back to the Last-Modified line beside it. A
    // present but empty ETag gives an empty string, not "-".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"ETag: \"abc def\"", "Last-Modified: Mon"}, "\"abc_def\""},
        {{"Last-Modified: Mon, 21 Dec 2026 10:00:00 GMT"}, "Mon,_21_Dec_2026_10:00:00_GMT"},
        {{}, "-"},
        {{"ETag: \"caf\xC3\xA9\"", "Last-Modified: Mon"}, "-"},
        {{"ETag: \"a\tb\""}, "\"a\tb\""},
        {{"ETag:"}, ""},
    };
    for (const auto& [lines, expected] : cases) EXPECT_EQ(remote_validator(head_with(lines)), expected);
}

// Answers every HEAD with the given header lines.
test::RawServer head_server(std::string status_and_headers) {
    // The handler owns its copy of the answer because it runs after this function has returned. It
    // adds the line break and the blank line that end the head, so a case must stop without a
    // trailing CRLF.
    return test::RawServer([answer = std::move(status_and_headers)](test::RawExchange& exchange) {
        exchange.send(answer + "\r\nConnection: close\r\n\r\n");
    });
}

TEST(ProbeRemoteFile, ReadsSizeRangesAndValidatorFromTheRawHead) {
    auto client = *HttpClient::create({});
    struct Case {
        std::string answer;
        std::string expected;  // the info as text, or the error's display text
    };
    auto describe = [](const CoreResult<RemoteFileInfo>& info) {
        if (!info) return info.error().to_string();
        return std::to_string(info->size) + " " + (info->accepts_ranges ? "ranges " : "whole ") + info->validator;
    };
    // A blank after "bytes" is enough to lose range support. Of two differing lengths the message
    // quotes the later one, 6. For error statuses the text is looked up from the code, so the
    // server's own reason phrase does not show.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nAccept-Ranges: bytes\r\nETag: \"abc def\"", "5000 ranges \"abc_def\""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nAccept-Ranges: Bytes", "5000 ranges -"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nAccept-Ranges: bytes ", "5000 whole -"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nLast-Modified: Mon", "7 whole Mon"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0", "0 whole -"},
        {"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes", "Download failed: Content-Length header missing"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12abc", "Download failed: Invalid Content-Length header: 12abc"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6",
         "Download failed: Invalid Content-Length header: 6"},
        {"HTTP/1.1 404 Whatever The Server Says", "Download failed: HTTP error on HEAD: 404 Not Found"},
        {"HTTP/1.1 418 Short And Stout", "Download failed: HTTP error on HEAD: 418 I'm a teapot"},
        {"HTTP/1.1 599 Odd", "Download failed: HTTP error on HEAD: 599 <unknown status code>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        auto server = head_server(c.answer);
        EXPECT_EQ(describe(probe_remote_file(*client, server.url() + "/a.thor")), c.expected);
    }
    // A connection that cannot be made has the kind Network, so callers can tell it from an answer
    // that was received and rejected.
    auto refused = probe_remote_file(*client, "http://127.0.0.1:1/a.thor");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Network);
}

}  // namespace
}  // namespace zelk::core
