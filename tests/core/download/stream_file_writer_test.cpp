#include "core/download/stream_file_writer.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/download/download_constants.h"
#include "support/ranged_answers.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text, std::size_t offset, std::size_t length) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + offset, length);
}

TEST(StreamFileWriter, TheFileGetsEveryPieceInItsOrderAcrossManyTurnsOfTheRing) {
    test::TempDir folder;
    const auto path = folder / "a.part";
    // Pieces of sizes that straddle the block and ring boundaries in every way.
    const std::vector<std::size_t> sizes = {1, 7, 16 * 1024, STREAM_BUFFER_SIZE - 1, STREAM_BUFFER_SIZE,
                                            STREAM_BUFFER_SIZE + 1, STREAM_WRITER_BLOCKS * STREAM_BUFFER_SIZE + 3, 300'001};
    std::size_t total = 0;
    for (int round = 0; round < 6; ++round)
        for (std::size_t size : sizes) total += size;
    const std::string content = test::sample_bytes(total, 7);

    auto file = platform::WritableFile::open(path, platform::WritableFile::Open::Truncate);
    ASSERT_TRUE(file.has_value());
    {
        StreamFileWriter writer(*file);
        std::size_t offset = 0;
        for (int round = 0; round < 6; ++round) {
            for (std::size_t size : sizes) {
                ASSERT_TRUE(writer.write(bytes_of(content, offset, size)).has_value());
                offset += size;
            }
        }
        ASSERT_TRUE(writer.finish().has_value());
        // Everything is in the file once finish returns, before the writer is gone.
        const auto written = test::read_file(path);
        EXPECT_EQ(std::string(written.begin(), written.end()), content);
    }
}

TEST(StreamFileWriter, FailuresOfTheWritesAndOfTheBackgroundSyncsReachTheCaller) {
    struct Case {
        const char* device;
        int error;  // of write(2) on /dev/full, of fdatasync(2) on /dev/null
    };
    for (const Case& item : {Case{"/dev/full", ENOSPC}, Case{"/dev/null", EINVAL}}) {
        auto file = platform::WritableFile::open(item.device, platform::WritableFile::Open::Keep);
        ASSERT_TRUE(file.has_value()) << item.device;
        StreamFileWriter writer(*file);
        const std::string piece = test::sample_bytes(STREAM_BUFFER_SIZE * 3, 2);
        // A write may still be taken while the thread has not failed yet; none is taken after.
        bool refused = false;
        for (int i = 0; i < 200 && !refused; ++i) refused = !writer.write(bytes_of(piece, 0, piece.size()));
        auto finished = writer.finish();
        ASSERT_FALSE(finished.has_value()) << item.device;
        EXPECT_EQ(finished.error().os_code(), item.error) << item.device;
        EXPECT_FALSE(writer.finish().has_value()) << item.device;
    }
}

}  // namespace
}  // namespace zelk::core
