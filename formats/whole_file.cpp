/*
 * Reads files through POSIX descriptors in two ways. read_whole_file opens, drains and closes a
 * file in one call, while ReadOnlyFile owns its descriptor until destroyed and serves reads at
 * given positions. Both retry a read that a signal interrupted and hand other system failures back
 * as an IoError.
 */
#include "formats/whole_file.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk::formats {

tl::expected<std::vector<std::uint8_t>, IoError> read_whole_file(const std::filesystem::path& path) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return tl::unexpected(IoError::last_os_error());
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        // Taken before close, which may overwrite errno.
        auto error = IoError::last_os_error();
        ::close(descriptor);
        return tl::unexpected(error);
    }
    // Opening a directory for reading can succeed, so it is refused here, before its size is used.
    if (S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        return tl::unexpected(IoError::from_errno(EISDIR));
    }
    // The size is only a first guess: the file may grow or shrink while it is read.
    std::vector<std::uint8_t> content(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0) + 1);
    std::size_t filled = 0;
    while (true) {
        // The spare byte in the first buffer lets a 100-byte file be read and its end be seen
        // without growing. It also gives an empty file a size that doubling can increase.
        if (filled == content.size()) content.resize(content.size() * 2);
        ssize_t count = ::read(descriptor, content.data() + filled, content.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            auto error = IoError::last_os_error();
            ::close(descriptor);
            return tl::unexpected(error);
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    ::close(descriptor);
    content.resize(filled);
    return content;
}

}  // namespace zelk::formats

namespace zelk::formats {

tl::expected<ReadOnlyFile, IoError> ReadOnlyFile::open(const std::filesystem::path& path) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return tl::unexpected(IoError::last_os_error());
    return ReadOnlyFile(descriptor);
}

ReadOnlyFile::~ReadOnlyFile() {
    // A moved-from object holds -1 and has nothing to close.
    if (descriptor_ >= 0) ::close(descriptor_);
}

tl::expected<std::uint64_t, IoError> ReadOnlyFile::size() const {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) return tl::unexpected(IoError::last_os_error());
    return static_cast<std::uint64_t>(status.st_size);
}

tl::expected<void, IoError> ReadOnlyFile::read_exact_at(std::uint64_t position, std::span<std::uint8_t> buffer) const {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // On the first pass filled is 0, so a position beyond off_t is caught before the sum can
        // wrap or the cast turn negative.
        if (position + filled > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return tl::unexpected(IoError::unexpected_eof());
        // pread leaves the descriptor's own offset alone, so concurrent reads do not disturb one
        // another.
        ssize_t count = ::pread(descriptor_, buffer.data() + filled, buffer.size() - filled,
                                static_cast<off_t>(position + filled));
        if (count < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::last_os_error());
        }
        if (count == 0) return tl::unexpected(IoError::unexpected_eof());
        filled += static_cast<std::size_t>(count);
    }
    return {};
}

}  // namespace zelk::formats
