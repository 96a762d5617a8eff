#pragma once

// Linux only: a file system mounted for one test and detached when the object goes. Mounting
// needs root and a system that allows it; a test asks mounted() and skips, giving
// failure(), where it may not.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace zelk::test {

class ScopedMount {
public:
    // A tmpfs of `size` (mount's notation, "256k") at folder, made when missing; with
    // `inodes`, it holds at most that many files and folders, its own root counted.
    static ScopedMount small_disk(const std::filesystem::path& folder, const std::string& size, unsigned inodes = 0) {
        std::filesystem::create_directories(folder);
        ScopedMount mount(folder);
        std::string options = "size=" + size;
        if (inodes != 0) options += ",nr_inodes=" + std::to_string(inodes);
        mount.take(::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0);
        return mount;
    }

    // A read-only view of source at target (made when missing): a bind mount, then made
    // read-only, so source stays writable.
    static ScopedMount read_only_view(const std::filesystem::path& source, const std::filesystem::path& target) {
        std::filesystem::create_directories(target);
        ScopedMount mount(target);
        if (mount.take(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0))
            mount.take(::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
        return mount;
    }

    ScopedMount(ScopedMount&& other) noexcept
        : folder_(std::move(other.folder_)), mounted_(other.mounted_), failure_(std::move(other.failure_)) {
        other.mounted_ = false;
    }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    ScopedMount& operator=(ScopedMount&&) = delete;
    ~ScopedMount() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }

    bool mounted() const { return mounted_ && failure_.empty(); }
    // Why the mount failed: the system's text.
    const std::string& failure() const { return failure_; }

private:
    explicit ScopedMount(std::filesystem::path folder) : folder_(std::move(folder)) {}
    bool take(bool done) {
        if (!done) failure_ = std::strerror(errno);
        else mounted_ = true;
        return done;
    }

    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string failure_;
};

}  // namespace zelk::test
