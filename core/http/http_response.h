#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace zelk::core {

// The status and the header lines of the final response of a request (after redirects),
// each line as the server sent it without its line end. Values are read from these raw
// lines rather than from libcurl's header API, which trims trailing blanks: the download
// rules judge a value such as "bytes " as sent.
struct HttpResponseHead {
    unsigned status = 0;
    std::string status_line;
    std::vector<std::string> header_lines;

    bool is_success() const { return status >= 200 && status <= 299; }

    // The value of every header of that name (ASCII case ignored), in order, with the
    // blanks after the colon removed and everything else kept.
    std::vector<std::string_view> values(std::string_view name) const;
    std::optional<std::string_view> first_value(std::string_view name) const;
};

// The Content-Length: nullopt when the response has none. Every value (several headers or a
// comma-separated list) must be a plain decimal number that fits 64 bits and all must agree;
// otherwise the error holds a text naming the offending value.
tl::expected<std::optional<std::uint64_t>, std::string> content_length(const HttpResponseHead& head);

// True when an Accept-Ranges value consists only of visible ASCII or tabs and equals "bytes"
// with ASCII case ignored (so "Bytes" counts and "bytes " does not).
bool accepts_byte_ranges(const HttpResponseHead& head);

// "bytes FIRST-LAST/LENGTH" or "bytes FIRST-LAST/*".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> complete_length;
    bool operator==(const ContentRange&) const = default;
};

// Nullopt for anything but a well-formed, satisfied byte range (first <= last < length).
std::optional<ContentRange> parse_content_range(std::string_view value);

// The charset parameter of Content-Type in lower case, or an empty text when there is none.
std::string response_charset(const HttpResponseHead& head);

}  // namespace zelk::core
