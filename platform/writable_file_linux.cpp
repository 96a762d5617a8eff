#include "platform/writable_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "platform/sync_observer.h"

namespace zelk::platform {
namespace {

IoError not_a_regular_file(const std::filesystem::path& path) {
    return IoError::custom(IoError::Kind::InvalidInput, fmt::format("{} is not a regular file", path.string()));
}

}  // namespace

tl::expected<WritableFile, IoError> WritableFile::open(const std::filesystem::path& path, Open mode) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (mode == Open::Truncate) flags |= O_TRUNC;
    if (mode == Open::Append) flags |= O_APPEND;
    // Opened without waiting, and a fifo refused: one planted at a journal's or a download's
    // name would otherwise hold the run for ever at the open, or at the first write.
    const int descriptor = ::open(path.c_str(), flags | O_NONBLOCK, 0644);
    if (descriptor < 0) {
        // ENXIO: a fifo that nobody reads.
        if (errno == ENXIO) return tl::unexpected(not_a_regular_file(path));
        return tl::unexpected(IoError::last_os_error());
    }
    WritableFile file(descriptor, path);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return tl::unexpected(IoError::last_os_error());
    if (S_ISFIFO(status.st_mode)) return tl::unexpected(not_a_regular_file(path));
    if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0)
        return tl::unexpected(IoError::last_os_error());
    return file;
}

IoError WritableFile::named(IoError error) const { return error.in(fmt::format("Failed to write {}", path_.string())); }

WritableFile::WritableFile(WritableFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

WritableFile::~WritableFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

tl::expected<void, IoError> WritableFile::write_all(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        ssize_t written = ::write(descriptor_, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(named(IoError::last_os_error()));
        }
        if (written == 0) return tl::unexpected(named(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer")));
        data = data.subspan(static_cast<size_t>(written));
    }
    notify_written(path_);
    return {};
}

tl::expected<void, IoError> WritableFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        ssize_t written = ::pwrite(descriptor_, data.data(), data.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(named(IoError::last_os_error()));
        }
        if (written == 0) return tl::unexpected(named(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer")));
        data = data.subspan(static_cast<size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

tl::expected<void, IoError> WritableFile::set_length(std::uint64_t length) {
    if (::ftruncate(descriptor_, static_cast<off_t>(length)) != 0) return tl::unexpected(named(IoError::last_os_error()));
    return {};
}

tl::expected<void, IoError> WritableFile::sync_data() {
    if (::fdatasync(descriptor_) != 0) return tl::unexpected(named(IoError::last_os_error()));
    return {};
}

tl::expected<void, IoError> WritableFile::close() {
    int descriptor = std::exchange(descriptor_, -1);
    if (descriptor >= 0 && ::close(descriptor) != 0) return tl::unexpected(named(IoError::last_os_error()));
    return {};
}

}  // namespace zelk::platform
