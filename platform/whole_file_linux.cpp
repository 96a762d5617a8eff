/*
 * Reads a file to its end with POSIX calls, the descriptor being closed on every way out.
 */
#include "platform/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/result.h"

namespace zelk::platform {
namespace {

class Descriptor {
public:
    explicit Descriptor(int value) : value_(value) {}
    // A copy would close the same descriptor number a second time, when it may already belong to
    // another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (value_ >= 0) ::close(value_);
    }
    int get() const { return value_; }

private:
    int value_;
};

}  // namespace

tl::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return tl::unexpected(IoError::last_os_error());
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            // A signal interrupted the call before it read anything, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::last_os_error());
        }
        // Only 0 marks the end: a read shorter than the buffer is appended and the loop goes on.
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

}  // namespace zelk::platform
