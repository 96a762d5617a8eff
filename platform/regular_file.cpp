#include "platform/regular_file.h"

#include <algorithm>

#include <fmt/format.h>

namespace zelk::platform {
namespace {

constexpr std::size_t read_piece = 64 * 1024;

IoError too_large(const std::filesystem::path& path, std::uint64_t size, std::uint64_t limit) {
    return IoError::custom(IoError::Kind::InvalidData,
                           fmt::format("{} is {} bytes; the limit is {}", path.string(), size, limit));
}

}  // namespace

tl::expected<std::string, IoError> RegularFile::read_all(std::uint64_t max_bytes) const {
    if (size_ > max_bytes) return tl::unexpected(too_large(path_, size_, max_bytes));
    std::string content;
    content.reserve(static_cast<std::size_t>(size_));
    // One byte past the limit is enough to tell a file that grew past it.
    for (;;) {
        const std::uint64_t wanted = std::min<std::uint64_t>(read_piece, max_bytes + 1 - content.size());
        const std::size_t had = content.size();
        content.resize(had + static_cast<std::size_t>(wanted));
        auto got = read_some_at(had, std::span(reinterpret_cast<std::uint8_t*>(content.data() + had), wanted));
        if (!got) return tl::unexpected(std::move(got.error()));
        content.resize(had + *got);
        if (*got == 0) return content;
        if (content.size() > max_bytes)
            return tl::unexpected(IoError::custom(
                IoError::Kind::InvalidData,
                fmt::format("{} grew past the limit of {} bytes while it was read", path_.string(), max_bytes)));
    }
}

tl::expected<std::string, IoError> read_bounded_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    return RegularFile::open(path).and_then([&](const RegularFile& file) { return file.read_all(max_bytes); });
}

}  // namespace zelk::platform
