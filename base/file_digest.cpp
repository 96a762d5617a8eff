#include "base/file_digest.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace zelk {

namespace {

// Large enough that the system calls vanish next to the hashing itself; a few kilobytes
// per read would cost a noticeable share of the time on a fast disk or the page cache.
constexpr std::size_t read_buffer_size = 1024 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

}  // namespace

tl::expected<std::vector<std::uint8_t>, IoError> digest_file(Digest::Algorithm algorithm,
                                                             const std::filesystem::path& path) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return tl::unexpected(IoError::last_os_error());
    FileDescriptor file(descriptor);
    // Only a hint: the result does not matter.
    (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(read_buffer_size);
    Digest digest(algorithm);
    for (;;) {
        ssize_t count = ::read(file.get(), buffer.get(), read_buffer_size);
        if (count < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::last_os_error());
        }
        if (count == 0) break;
        digest.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(count)));
    }
    return digest.finish();
}

tl::expected<std::string, IoError> sha256_file_hex(const std::filesystem::path& path) {
    auto digest = digest_file(Digest::Algorithm::Sha256, path);
    if (!digest) return tl::unexpected(std::move(digest.error()));
    return to_hex(*digest);
}

}  // namespace zelk
