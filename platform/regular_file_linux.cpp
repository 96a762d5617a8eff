#include "platform/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zelk::platform {
namespace {

// Non-blocking so that a fifo opens at once (and is then refused) instead of waiting for a
// writer; no controlling terminal from a terminal device either.
constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

class Descriptor {
public:
    explicit Descriptor(int value) : value_(value) {}
    Descriptor(Descriptor&& other) noexcept : value_(std::exchange(other.value_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(const Descriptor&) = delete;
    ~Descriptor() {
        if (value_ >= 0) ::close(value_);
    }
    int get() const { return value_; }
    int release() { return std::exchange(value_, -1); }

private:
    int value_;
};

BeneathRefusal refusal_of(int error) {
    // EXDEV: resolution left the folder; ELOOP: a link where none may be followed.
    return error == EXDEV || error == ELOOP ? BeneathRefusal::Outside : BeneathRefusal::Missing;
}

bool is_link(int folder, const char* name) {
    struct stat status {};
    return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

tl::expected<RegularFile, IoError> RegularFile::open(const std::filesystem::path& path) {
    Descriptor file(::open(path.c_str(), read_flags));
    if (file.get() < 0) return tl::unexpected(IoError::last_os_error());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return tl::unexpected(IoError::last_os_error());
    if (S_ISDIR(status.st_mode)) return tl::unexpected(IoError::from_errno(EISDIR));
    if (!S_ISREG(status.st_mode))
        return tl::unexpected(
            IoError::custom(IoError::Kind::InvalidInput, fmt::format("{} is not a regular file", path.string())));
    return RegularFile(file.release(), static_cast<std::uint64_t>(status.st_size), path);
}

tl::expected<RegularFile, BeneathRefusal> RegularFile::checked_beneath(std::intptr_t descriptor, std::filesystem::path path) {
    Descriptor file(descriptor);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return tl::unexpected(BeneathRefusal::Missing);
    if (!S_ISREG(status.st_mode)) return tl::unexpected(BeneathRefusal::NotAFile);
    return RegularFile(file.release(), static_cast<std::uint64_t>(status.st_size), std::move(path));
}

tl::expected<RegularFile, BeneathRefusal> RegularFile::open_beneath(const std::filesystem::path& folder,
                                                                    const std::filesystem::path& relative) {
    if (relative.is_absolute()) return tl::unexpected(BeneathRefusal::Outside);
    const Descriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return tl::unexpected(BeneathRefusal::Missing);
    open_how how{};
    how.flags = read_flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string name = relative.empty() ? std::string(".") : relative.string();
    // glibc 2.36 has no wrapper for openat2.
    const long opened = ::syscall(SYS_openat2, root.get(), name.c_str(), &how, sizeof how);
    if (opened >= 0) return checked_beneath(static_cast<int>(opened), folder / relative);
    // A kernel before 5.6, or a sandbox that forbids the call.
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) return open_beneath_by_components(folder, relative);
    return tl::unexpected(refusal_of(errno));
}

tl::expected<RegularFile, BeneathRefusal> RegularFile::open_beneath_by_components(
    const std::filesystem::path& folder, const std::filesystem::path& relative) {
    if (relative.is_absolute()) return tl::unexpected(BeneathRefusal::Outside);
    std::vector<Descriptor> walked;
    walked.emplace_back(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (walked.back().get() < 0) return tl::unexpected(BeneathRefusal::Missing);

    std::vector<std::string> names;
    for (const auto& part : relative)
        if (!part.empty() && part != ".") names.push_back(part.string());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name == "..") {
            // Without links on the way, a folder's parent is the one walked before it.
            if (walked.size() == 1) return tl::unexpected(BeneathRefusal::Outside);
            walked.pop_back();
            continue;
        }
        const bool last = i + 1 == names.size();
        const int flags = last ? read_flags | O_NOFOLLOW : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int opened = ::openat(walked.back().get(), name.c_str(), flags);
        if (opened < 0) {
            const int error = errno;
            if (is_link(walked.back().get(), name.c_str())) return tl::unexpected(BeneathRefusal::Outside);
            return tl::unexpected(refusal_of(error));
        }
        if (last) return checked_beneath(opened, folder / relative);
        walked.emplace_back(opened);
    }
    // The path names a folder (the starting one, or one reached by "..").
    return tl::unexpected(BeneathRefusal::NotAFile);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        size_ = other.size_;
        path_ = std::move(other.path_);
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

tl::expected<std::size_t, IoError> RegularFile::read_some_at(std::uint64_t position,
                                                           std::span<std::uint8_t> buffer) const {
    for (;;) {
        const ssize_t got = ::pread(descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(position));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return tl::unexpected(IoError::last_os_error());
    }
}

}  // namespace zelk::platform
