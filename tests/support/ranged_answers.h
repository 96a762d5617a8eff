#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelk::test {

// Deterministic bytes that differ at every offset pattern a misplaced chunk could hide in.
std::string sample_bytes(std::size_t size, std::uint32_t seed = 1);

// The "Range: bytes=A-B" (or "bytes=A-") of a raw request; B is nullopt for an open range.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> requested_range(std::string_view request);

bool is_head_request(std::string_view request);

// A well-behaved answer for `content` as a raw HTTP/1.1 message: the HEAD head (with
// Accept-Ranges: bytes and the ETag), a 206 for a Range request, else a 200.
std::string ranged_answer(std::string_view content, std::string_view request, std::string_view etag = "\"v1\"");

}  // namespace zelk::test
