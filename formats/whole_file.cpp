#include "formats/whole_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk::formats {

tl::expected<std::vector<std::uint8_t>, IoError> read_whole_file(const std::filesystem::path& path) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return tl::unexpected(IoError::last_os_error());
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        auto error = IoError::last_os_error();
        ::close(descriptor);
        return tl::unexpected(error);
    }
    if (S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        return tl::unexpected(IoError::from_errno(EISDIR));
    }
    // The size is only a first guess: the file may grow or shrink while it is read.
    std::vector<std::uint8_t> content(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0) + 1);
    std::size_t filled = 0;
    while (true) {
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
