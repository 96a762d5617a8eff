#include "platform/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/result.h"
#include "platform/writable_file.h"

namespace zelk::platform {
namespace {

class Descriptor {
public:
    explicit Descriptor(int value) : value_(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (value_ >= 0) ::close(value_);
    }
    int get() const { return value_; }

private:
    int value_;
};

tl::expected<void, IoError> write_synced(const std::filesystem::path& path, std::string_view content) {
    auto file = ZELK_TRY(WritableFile::open(path, WritableFile::Open::Truncate));
    ZELK_TRY_VOID(file.write_all(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())));
    ZELK_TRY_VOID(file.sync_data());
    return file.close();
}

// A replaced file keeps its permissions, as a rewrite in place would: a file shared by a
// group, or kept private, stays so. Set on the temporary file before the rename, so the
// new file never shows other permissions.
tl::expected<void, IoError> keep_permissions(const std::filesystem::path& target, const std::filesystem::path& temp) {
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return {};
    if (::chmod(temp.c_str(), old.st_mode & 07777) != 0) return tl::unexpected(IoError::last_os_error());
    return {};
}

// Makes the rename itself durable; a folder that cannot be opened or synced does not
// undo a replacement that has already happened, so failures here are not reported.
void sync_parent_folder(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    ::fsync(folder);
    ::close(folder);
}

}  // namespace

tl::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return tl::unexpected(IoError::last_os_error());
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::last_os_error());
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

tl::expected<void, IoError> replace_whole_file(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path temp = replacement_temp_path(path);
    if (auto written = write_synced(temp, content).and_then([&] { return keep_permissions(path, temp); }); !written) {
        // Whatever was written is incomplete; unlink never removes a folder in its place.
        ::unlink(temp.c_str());
        return written;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const IoError error = IoError::last_os_error();
        ::unlink(temp.c_str());
        return tl::unexpected(error);
    }
    sync_parent_folder(path);
    return {};
}

}  // namespace zelk::platform
