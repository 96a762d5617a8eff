#include "core/file_digest.h"

#include <memory>

#include "base/result.h"
#include "platform/positioned_file.h"

namespace zelk::core {

namespace {

// Large enough that the system calls vanish next to the hashing itself; reads of a few
// kilobytes cost a noticeable share of the time on a fast disk or from the page cache.
constexpr std::size_t read_buffer_size = 1024 * 1024;

}  // namespace

tl::expected<std::vector<std::uint8_t>, IoError> digest_file(Digest::Algorithm algorithm,
                                                             const std::filesystem::path& path) {
    platform::PositionedFile file = ZELK_TRY(platform::PositionedFile::open_read(path));
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(read_buffer_size);
    Digest digest(algorithm);
    for (std::uint64_t position = 0;; ) {
        const std::size_t count =
            ZELK_TRY(file.read_some_at(position, std::span<std::uint8_t>(buffer.get(), read_buffer_size)));
        if (count == 0) break;
        position += count;
        digest.update(std::span<const std::uint8_t>(buffer.get(), count));
    }
    return digest.finish();
}

tl::expected<std::string, IoError> sha256_file_hex(const std::filesystem::path& path) {
    std::vector<std::uint8_t> digest = ZELK_TRY(digest_file(Digest::Algorithm::Sha256, path));
    return to_hex(digest);
}

}  // namespace zelk::core
