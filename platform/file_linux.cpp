/*
 * Wraps one POSIX descriptor in a File that owns it and returns system failures as IoError values.
 * Reads and writes go on from the descriptor's own position, which the seeks set and each transfer
 * advances, so the order of calls matters. A descriptor of -1 marks a closed or moved-from File.
 */
#include "platform/file.h"

#include <cerrno>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk::platform {

namespace {

// off_t is signed, so a larger value would turn negative in the cast; it is refused before any
// system call.
tl::expected<off_t, IoError> to_offset(std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return tl::unexpected(IoError::custom(IoError::Kind::InvalidInput, "file position out of range"));
    return static_cast<off_t>(value);
}

}  // namespace

tl::expected<File, IoError> File::open_existing(const std::filesystem::path& path, Access access) {
    // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
    int flags = (access == Access::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return tl::unexpected(IoError::last_os_error());
    return File(descriptor);
}

// Leaving -1 behind means the moved-from object's destructor closes nothing.
File::File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is released first, or it would be lost when overwritten.
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

File::~File() { close(); }

void File::close() {
    // The member is set to -1 before the system call, so a second close, or the destructor after
    // one, does nothing.
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

tl::expected<std::uint64_t, IoError> File::metadata_length() const {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) return tl::unexpected(IoError::last_os_error());
    return static_cast<std::uint64_t>(status.st_size);
}

tl::expected<std::uint64_t, IoError> File::seek_to_end() {
    off_t end = ::lseek(descriptor_, 0, SEEK_END);
    if (end < 0) return tl::unexpected(IoError::last_os_error());
    return static_cast<std::uint64_t>(end);
}

tl::expected<void, IoError> File::seek(std::uint64_t position) {
    auto offset = to_offset(position);
    if (!offset) return tl::unexpected(offset.error());
    if (::lseek(descriptor_, *offset, SEEK_SET) < 0) return tl::unexpected(IoError::last_os_error());
    return {};
}

// May return fewer bytes than asked for. An empty buffer also gives 0, which then does not mean
// the end of the file.
tl::expected<std::size_t, IoError> File::read_some(std::span<std::uint8_t> buffer) {
    for (;;) {
        ssize_t got = ::read(descriptor_, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return tl::unexpected(IoError::last_os_error());
    }
}

// Loops over short reads: 10 bytes wanted and 4 received leaves 6 to ask for. On failure the bytes
// already read stay in the buffer and the position stays advanced.
tl::expected<void, IoError> File::read_exact(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t got = ::read(descriptor_, buffer.data() + done, buffer.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::last_os_error());
        }
        if (got == 0) return tl::unexpected(IoError::unexpected_eof());
        done += static_cast<std::size_t>(got);
    }
    return {};
}

// A failure partway leaves the earlier bytes written.
tl::expected<void, IoError> File::write_all(std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t put = ::write(descriptor_, data.data() + done, data.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::last_os_error());
        }
        // Without this a write that makes no progress would loop forever.
        if (put == 0)
            return tl::unexpected(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer"));
        done += static_cast<std::size_t>(put);
    }
    return {};
}

tl::expected<void, IoError> File::set_length(std::uint64_t length) {
    auto offset = to_offset(length);
    if (!offset) return tl::unexpected(offset.error());
    int result;
    do {
        result = ::ftruncate(descriptor_, *offset);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return tl::unexpected(IoError::last_os_error());
    return {};
}

tl::expected<void, IoError> File::sync_to_disk() {
    if (::fsync(descriptor_) != 0) return tl::unexpected(IoError::last_os_error());
    return {};
}

}  // namespace zelk::platform
