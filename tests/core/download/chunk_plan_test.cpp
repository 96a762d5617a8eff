/*
 * Checks the arithmetic behind chunked downloads: splitting a size into chunks with inclusive byte
 * ranges, adding up the bytes of finished chunks, reading journal numbers, and timing retries and
 * progress reports. It uses no network and no files; the tests compare returned values, mainly at
 * the edges of a chunk and of 64 bits.
 */
#include "core/download/chunk_plan.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelk::core {
namespace {

TEST(ChunkPlan, ChunkBoundaries) {
    struct Case {
        std::uint64_t total;
        std::uint64_t count;
        ChunkRange last;
    };
    // Range ends are inclusive, so 2097153 bytes give a last chunk from 2097152 to 2097152. The
    // largest total needs 2^43 chunks, and rounding up with total + CHUNK_SIZE - 1 would overflow
    // there.
    const Case cases[] = {
        {1, 1, {0, 0}},
        {2097151, 1, {0, 2097150}},
        {2097152, 1, {0, 2097151}},
        {2097153, 2, {2097152, 2097152}},
        {3 * CHUNK_SIZE, 3, {2 * CHUNK_SIZE, 3 * CHUNK_SIZE - 1}},
        {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 43,
         {std::numeric_limits<std::uint64_t>::max() - (CHUNK_SIZE - 1), std::numeric_limits<std::uint64_t>::max() - 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(chunk_count(c.total), c.count);
        EXPECT_EQ(chunk_range(c.count - 1, c.total), c.last);
        EXPECT_EQ(chunk_range(0, c.total).start, 0u);
    }
    EXPECT_EQ(chunk_count(0), 0u);
    EXPECT_EQ(chunk_range(1, 2097153).length(), 1u);
}

TEST(ChunkPlan, BytesAlreadyDoneIgnoresIndicesPastTheEnd) {
    const std::uint64_t total = 2 * CHUNK_SIZE + 10;
    EXPECT_EQ(bytes_already_done({}, total), 0u);
    // Index 2 is the 10-byte tail, so it adds 10 and not a full chunk.
    EXPECT_EQ(bytes_already_done({0, 2}, total), CHUNK_SIZE + 10);
    // Indices whose offset would overflow 64 bits must add nothing rather than wrap around.
    EXPECT_EQ(bytes_already_done({1, 3, std::uint64_t{1} << 43, std::numeric_limits<std::uint64_t>::max()}, total),
              CHUNK_SIZE);
}

TEST(ChunkPlan, JournalNumbers) {
    // One plus sign and leading zeros are accepted; spaces, a carriage return or a value above 64
    // bits reject the whole text.
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"5", 5},       {"+5", 5},          {"007", 7},   {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt}, {"x", std::nullopt}, {"-1", std::nullopt}, {"+", std::nullopt},
        {"", std::nullopt}, {"++5", std::nullopt}, {" 5", std::nullopt}, {"5\r", std::nullopt}, {"5x", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_journal_number(text), expected) << text;
}

TEST(ChunkPlan, PausesAndReportInterval) {
    EXPECT_EQ(retry_pause(0), std::chrono::milliseconds(200));
    EXPECT_EQ(retry_pause(1), std::chrono::milliseconds(400));
    const auto start = std::chrono::steady_clock::now();
    // Elapsed time must not be rounded up: 149.999 ms is still too early.
    EXPECT_FALSE(report_due(start, start + std::chrono::microseconds(149'999)));
    EXPECT_FALSE(report_due(start, start + std::chrono::milliseconds(149)));
    EXPECT_TRUE(report_due(start, start + std::chrono::milliseconds(150)));
    EXPECT_TRUE(report_due(start, start + std::chrono::seconds(2)));
}

}  // namespace
}  // namespace zelk::core
