/*
 * Tests compression and bounded decompression on data built in memory. Compressed output is
 * compared with zlib's own, then streams are inflated under different limits: the output cap, a
 * length hint, the treatment of trailing bytes and a shared OutputRoom. Failures are told apart by
 * the error's kind, since callers can act on why a stream was refused.
 */
#include "base/zlib_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace zelk {
namespace {

std::vector<std::uint8_t> sample(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    // A fixed pattern keeps runs repeatable. The shifted index changes it every 32 bytes: index 1
    // gives 7, index 32 gives 224 ^ 1 = 225.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
    return data;
}

TEST(ZlibStreamTest, DeflateMatchesZlibLevel6AndRoundTrips) {
    auto data = sample(100000);
    auto packed = deflate_level6(data);
    ASSERT_TRUE(packed);
    // bound goes in as the buffer's capacity and comes back from compress2 as the length written,
    // hence the resize below.
    uLongf bound = compressBound(data.size());
    std::vector<std::uint8_t> reference(bound);
    ASSERT_EQ(compress2(reference.data(), &bound, data.data(), data.size(), 6), Z_OK);
    reference.resize(bound);
    EXPECT_EQ(*packed, reference);
    auto unpacked = inflate_bounded(*packed, data.size());
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(*unpacked, data);
    // Empty input is not an error; it still produces a stream.
    EXPECT_TRUE(deflate_level6({}).has_value());
}

TEST(ZlibStreamTest, InflateRefusesTruncatedCorruptAndOversizedStreams) {
    auto data = sample(50000);
    auto packed = *deflate_level6(data);

    // Cut 0 is an empty input, cut 2 leaves just the zlib header, and the last cut loses only the
    // final checksum byte. Even then the result is an error, not the data decoded so far.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, packed.size() / 2, packed.size() - 1}) {
        auto result = inflate_bounded(std::span(packed).first(cut), data.size());
        ASSERT_FALSE(result) << cut;
        EXPECT_EQ(result.error().kind, ZlibError::Kind::Truncated) << cut;
    }

    // 78 9c is a valid zlib header. The low three bits of the following ff announce a final block
    // of the reserved type 3, so the data is corrupt rather than short.
    std::vector<std::uint8_t> garbage = {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff};
    auto corrupt = inflate_bounded(garbage, 100);
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error().kind, ZlibError::Kind::Corrupt);
    EXPECT_FALSE(corrupt.error().message.empty());

    auto capped = inflate_bounded(packed, data.size() - 1);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, ZlibError::Kind::TooLarge);

    // A bomb: a megabyte of zeros in about a kilobyte, capped at 4 KiB.
    auto bomb = *deflate_level6(std::vector<std::uint8_t>(1 << 20));
    // The hint of 1 GiB must not override the cap of 4096.
    auto bounded = inflate_bounded(bomb, 4096, 1 << 30);
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error().kind, ZlibError::Kind::TooLarge);

    auto exact = inflate_bounded(packed, data.size(), data.size());
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), data.size());
}

TEST(ZlibStreamTest, TrailingBytesCanBeRefused) {
    auto packed = *deflate_level6(sample(10));
    packed.push_back(0);
    // By default bytes after the end of the stream are ignored.
    EXPECT_TRUE(inflate_bounded(packed, 10));
    auto refused = inflate_bounded(packed, 10, 0, TrailingBytes::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ZlibError::Kind::Trailing);
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// A claimed length is believed only as far as the stream could reach it, and the output
// keeps no slack; with a room, what stays taken is exactly what the output holds.
TEST(ZlibStreamTest, PresizeAndRoomFollowWhatTheStreamHolds) {
    auto one_byte = *deflate_level6(std::vector<std::uint8_t>{7});
    auto megabyte = *deflate_level6(std::vector<std::uint8_t>(1 << 20, 3));
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>& stream;
        std::size_t hint;
        std::uint64_t room;
        std::size_t length;  // 0: fails for want of room
    };
    // The last row needs 1,048,576 bytes and has room for 1,049,576, yet fails: without a hint the
    // buffer grows in steps, and the growth counts against the room too.
    const Case cases[] = {
        {"tiny stream claiming 64 MiB", one_byte, 64u << 20, 64u << 20, 1},
        {"megabyte claiming nothing", megabyte, 0, 64u << 20, 1u << 20},
        {"megabyte claiming 4 GiB", megabyte, 0xFFFFFFFFu, 64u << 20, 1u << 20},
        {"megabyte in too small a room", megabyte, 1u << 20, (1u << 20) - 1, 0},
        {"megabyte growing past a room its end fits", megabyte, 0, (1u << 20) + 1000, 0},
    };
    for (const auto& c : cases) {
        OutputRoom room(c.room);
        // The 2 GiB cap lies above every room in the table, so a refusal can only come from the
        // room.
        auto inflated = inflate_bounded(c.stream, std::size_t{1} << 31, c.hint, TrailingBytes::Ignore, &room);
        if (c.length == 0) {
            ASSERT_FALSE(inflated) << c.what;
            EXPECT_EQ(inflated.error().kind, ZlibError::Kind::NoRoom) << c.what;
            // A failed call must give back everything it took.
            EXPECT_EQ(room.left(), c.room) << c.what;
            continue;
        }
        ASSERT_TRUE(inflated) << c.what << ": " << inflated.error().message;
        EXPECT_EQ(inflated->size(), c.length) << c.what;
        EXPECT_EQ(inflated->capacity(), c.length) << c.what;
        EXPECT_EQ(room.left(), c.room - c.length) << c.what;
    }
}

}  // namespace
}  // namespace zelk
