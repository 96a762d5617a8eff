/*
 * Compares digests computed from files with digests of the same bytes in memory, and checks which
 * error a path gives when it can't be read as a file.
 */
#include "core/file_digest.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelk::core {
namespace {

TEST(FileDigest, MatchesTheDigestOfTheWholeContentAcrossManyReads) {
    test::TempDir folder;
    // Empty, one byte, and 3145733 bytes: an odd size, so reads of an even block size end with a
    // short one.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3} * 1024 * 1024 + 5}) {
        std::vector<std::uint8_t> content(size);
        // Without the index / 251 term the pattern would repeat every 256 bytes, and blocks taken
        // in the wrong order could go unnoticed.
        for (std::size_t index = 0; index < size; ++index) content[index] = static_cast<std::uint8_t>(index * 7 + index / 251);
        test::write_file(folder / "file.bin", content);
        auto digest = sha256_file_hex(folder / "file.bin");
        ASSERT_TRUE(digest) << digest.error().to_string();
        EXPECT_EQ(*digest, sha256_hex(content)) << size;
    }
    auto md5 = digest_file(Digest::Algorithm::Md5, folder / "file.bin");
    ASSERT_TRUE(md5);
    EXPECT_EQ(to_hex(*md5), md5_hex(test::read_file(folder / "file.bin")));
}

TEST(FileDigest, FailsWithTheSystemsError) {
    test::TempDir folder;
    auto missing = sha256_file_hex(folder / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), IoError::Kind::NotFound);
    // On Linux a folder can be opened for reading and fails only at the read, so this covers a
    // later step than the absent file does.
    auto directory = sha256_file_hex(folder.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind(), IoError::Kind::IsADirectory);
    EXPECT_TRUE(directory.error().os_code());
}

}  // namespace
}  // namespace zelk::core
