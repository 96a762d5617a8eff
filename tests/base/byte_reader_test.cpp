/*
 * Checks that integers are read low byte first, one after another, and that a read past the end
 * fails without moving the reader.
 */
#include "base/byte_reader.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(ByteReaderTest, ReadsLittleEndianAndAdvances) {
    // The widths 1, 2, 4, 8 and 4 add up to these 19 bytes, so nothing remains.
    const std::uint8_t data[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89,
                                 0x67, 0x45, 0x23, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    ByteReader reader(data);
    EXPECT_EQ(*reader.u8(), 0x01);
    EXPECT_EQ(*reader.u16le(), 0x1234);
    EXPECT_EQ(*reader.u32le(), 0x12345678u);
    EXPECT_EQ(*reader.u64le(), 0x0123456789ABCDEFull);
    EXPECT_EQ(*reader.i32le(), -1);
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(ByteReaderTest, ShortReadsFailWithEndOfFileAndKeepPosition) {
    const std::uint8_t data[] = {1, 2, 3};
    ByteReader reader(data);
    ASSERT_TRUE(reader.u8());
    auto wide = reader.u32le();
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().kind(), IoError::Kind::UnexpectedEof);
    EXPECT_EQ(wide.error().to_string(), "failed to fill whole buffer");
    EXPECT_EQ(reader.offset(), 1u);
    EXPECT_FALSE(reader.bytes(3));
    // The largest size would wrap to 0 if added to offset 1.
    EXPECT_FALSE(reader.skip(static_cast<std::size_t>(-1)));
    // Covers the bytes 2 and 3 only, with its own end.
    auto sub = reader.sub(2);
    ASSERT_TRUE(sub);
    EXPECT_EQ(*sub->u16le(), 0x0302);
    EXPECT_FALSE(sub->u8());
    EXPECT_FALSE(reader.seek(4));
    // Seeking to the length itself is allowed; one further is not.
    EXPECT_TRUE(reader.seek(3));
}

}  // namespace
}  // namespace zelk
