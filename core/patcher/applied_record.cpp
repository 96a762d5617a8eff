#include "core/patcher/applied_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "base/result.h"
#include "base/text/utf8.h"
#include "base/text/whitespace.h"
#include "platform/whole_file.h"

namespace zelk::core {
namespace {

constexpr std::string_view log_target = "zelk_core::downloader";

// Closes the descriptor on every path out of the append.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

CoreResult<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::last_os_error());
        }
        if (written == 0) return tl::unexpected(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// A record that a person edited may lack its final line feed; appending straight after
// its last name would glue two names into one and lose both.
CoreResult<bool> needs_leading_line_feed(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return tl::unexpected(IoError::last_os_error());
    if (info.st_size == 0) return false;
    char last = 0;
    const ssize_t got = ::pread(fd, &last, 1, info.st_size - 1);
    if (got < 0) return tl::unexpected(IoError::last_os_error());
    return got == 1 && last != '\n';
}

}  // namespace

CoreResult<AppliedPatches> load_applied_patches(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return AppliedPatches{};

    const std::string text = ZELK_TRY(platform::read_whole_file(path));
    if (!text::is_valid_utf8(text))
        return tl::unexpected(IoError::custom(IoError::Kind::InvalidData, "stream did not contain valid UTF-8"));

    AppliedPatches applied;
    std::string_view rest = text;
    while (true) {
        const std::size_t end = rest.find('\n');
        const std::string_view name = text::trim_white_space(rest.substr(0, end));
        if (!name.empty()) applied.emplace(name);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return applied;
}

CoreResult<void> mark_patch_applied(const std::filesystem::path& path, std::string_view name) {
    const FileDescriptor file(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0) return tl::unexpected(IoError::last_os_error());
    if (ZELK_TRY(needs_leading_line_feed(file.get()))) ZELK_TRY_VOID(write_all(file.get(), "\n"));
    std::string line(name);
    line += '\n';
    ZELK_TRY_VOID(write_all(file.get(), line));
    if (::fsync(file.get()) != 0) return tl::unexpected(IoError::last_os_error());
    log::info(log_target, "Marked patch as applied: {}", name);
    return {};
}

std::vector<PatchEntry> filter_pending(const std::vector<PatchEntry>& entries, const AppliedPatches& applied) {
    std::vector<PatchEntry> pending;
    for (const PatchEntry& entry : entries)
        if (!applied.contains(entry.file_name)) pending.push_back(entry);
    return pending;
}

}  // namespace zelk::core
