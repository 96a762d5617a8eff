/*
 * Compares the digest helpers with the well-known test values for "abc" and for empty input, and
 * checks that feeding a digest in pieces gives the one-shot result.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(HashTest, KnownDigests) {
    std::string_view abc = "abc";
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
    EXPECT_EQ(md5_hex(bytes), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha256_hex(bytes), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(Digest::of(Digest::Algorithm::Sha512, bytes)).substr(0, 16), "ddaf35a193617aba");
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashTest, StreamingEqualsOneShotAndResets) {
    Digest digest(Digest::Algorithm::Sha256);
    digest.update("a");
    digest.update("bc");
    EXPECT_EQ(to_hex(digest.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The same object is used again: finish() must start a new message, or this would hash
    // "abcabc".
    digest.update("abc");
    EXPECT_EQ(to_hex(digest.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 0x00 and 0x0f show that leading zero digits are kept.
    const std::uint8_t mixed[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(to_hex(mixed), "000fa0ff");
}

}  // namespace
}  // namespace zelk
