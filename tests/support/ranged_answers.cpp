/*
 * Builds raw HTTP answers as strings, plus the content they carry, so a test can serve downloads
 * without a real file. The content comes from a seeded generator, so equal size and seed give
 * equal bytes. An answer is chosen in order: the HEAD check first, then the range parse, which
 * decides between a partial and a full body.
 */
#include "support/ranged_answers.h"

#include <algorithm>
#include <charconv>

namespace zelk::test {

std::string sample_bytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> requested_range(std::string_view request) {
    auto at = request.find("Range: bytes=");
    if (at == std::string_view::npos) return std::nullopt;
    // 13 is the length of "Range: bytes=". The search is case-sensitive.
    std::string_view rest = request.substr(at + 13);
    std::uint64_t first = 0;
    auto [after_first, error] = std::from_chars(rest.data(), rest.data() + rest.size(), first);
    if (error != std::errc() || after_first == rest.data() + rest.size() || *after_first != '-') return std::nullopt;
    std::uint64_t last = 0;
    auto [after_last, last_error] = std::from_chars(after_first + 1, rest.data() + rest.size(), last);
    // No digits after the dash, as in "bytes=5-", means an open range and not a parse failure.
    if (last_error != std::errc() || after_last == after_first + 1) return std::pair{first, std::optional<std::uint64_t>()};
    return std::pair{first, std::optional<std::uint64_t>(last)};
}

bool is_head_request(std::string_view request) { return request.starts_with("HEAD "); }

std::string ranged_answer(std::string_view content, std::string_view request, std::string_view etag) {
    const std::string common = "Accept-Ranges: bytes\r\nETag: " + std::string(etag) + "\r\nConnection: close\r\n";
    if (is_head_request(request)) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n" + common + "\r\n";
    }
    auto range = requested_range(request);
    // This test also catches empty content, so size() - 1 below cannot wrap around.
    if (!range || range->first >= content.size()) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n" + common + "\r\n" +
               std::string(content);
    }
    // The end is inclusive and clamped: for 10 bytes, "bytes=4-99" gives last 9, length 6 and
    // "bytes 4-9/10".
    const std::uint64_t last = std::min<std::uint64_t>(range->second.value_or(content.size() - 1), content.size() - 1);
    const std::uint64_t length = last - range->first + 1;
    return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(length) + "\r\nContent-Range: bytes " +
           std::to_string(range->first) + "-" + std::to_string(last) + "/" + std::to_string(content.size()) + "\r\n" +
           common + "\r\n" + std::string(content.substr(range->first, length));
}

}  // namespace zelk::test
