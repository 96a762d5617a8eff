#include "platform/work_file.h"

#include <cerrno>
#include <climits>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zelk::platform {
namespace {

constexpr int kAttempts = 100;
// The longest name a folder entry may have, in bytes.
constexpr std::size_t kNameLimit = NAME_MAX;

std::filesystem::path folder_of(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// What a work file's name begins with: the target's name, cut short where the whole name
// would pass the system's limit, at the start of a UTF-8 character. Targets whose names
// share that beginning share their leftovers' cleanup, which removes only unheld files.
std::string_view work_file_stem(std::string_view target_name) {
    const std::size_t room = kNameLimit - work_file_marker.size() - work_file_unique_length;
    if (target_name.size() <= room) return target_name;
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(target_name[cut]) & 0xC0) == 0x80) --cut;
    return target_name.substr(0, cut == 0 ? room : cut);
}

bool names_work_file_of(std::string_view name, std::string_view target_name) {
    const std::string_view stem = work_file_stem(target_name);
    return name.starts_with(stem) && is_work_file_suffix(name.substr(stem.size()));
}

std::string unique_part() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, work_file_letters.size() - 1);
    std::string text(work_file_unique_length, ' ');
    for (char& c : text) c = work_file_letters[pick(generator)];
    return text;
}

// A writer holds its work file under an exclusive flock for as long as it lives; a cleaner
// that cannot take that lock leaves the file alone. The lock ends with the process, so a
// killed writer's file is free for the next one to remove.
void remove_if_unheld(int folder, const char* name) {
    struct stat seen {};
    if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISLNK(seen.st_mode)) {
        ::unlinkat(folder, name, 0);
        return;
    }
    if (!S_ISREG(seen.st_mode)) return;
    const int file = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return;
    struct stat held {};
    struct stat now {};
    // The name must still be the file that was locked, not one put there since.
    if (::flock(file, LOCK_EX | LOCK_NB) == 0 && ::fstat(file, &held) == 0 &&
        ::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino)
        ::unlinkat(folder, name, 0);
    ::close(file);
}

}  // namespace

void remove_leftover_work_files(const std::filesystem::path& target) {
    const std::string target_name = target.filename().string();
    if (target_name.empty()) return;
    const int folder = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    const int listing_descriptor = ::dup(folder);
    DIR* listing = listing_descriptor < 0 ? nullptr : ::fdopendir(listing_descriptor);
    if (!listing) {
        if (listing_descriptor >= 0) ::close(listing_descriptor);
        ::close(folder);
        return;
    }
    while (const dirent* entry = ::readdir(listing))
        if (names_work_file_of(entry->d_name, target_name)) remove_if_unheld(folder, entry->d_name);
    ::closedir(listing);
    ::close(folder);
}

tl::expected<WorkFile, IoError> WorkFile::create(const std::filesystem::path& target) {
    remove_leftover_work_files(target);
    const std::string prefix = std::string(work_file_stem(target.filename().string())) + std::string(work_file_marker);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::filesystem::path path = folder_of(target) / (prefix + unique_part());
        if (!target.has_parent_path()) path = path.filename();
        const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            return tl::unexpected(IoError::last_os_error().in(fmt::format("Failed to create a work file for {}", target.string())));
        }
        PositionedFile file(descriptor);
        // A cleaner may have locked and removed the new file between its creation and our
        // lock; such a file has no name left and is given up for another.
        struct stat status {};
        while (::flock(descriptor, LOCK_EX) != 0)
            if (errno != EINTR) return tl::unexpected(IoError::last_os_error().in(fmt::format("Failed to lock {}", path.string())));
        if (::fstat(descriptor, &status) != 0)
            return tl::unexpected(IoError::last_os_error().in(fmt::format("Failed to inspect {}", path.string())));
        if (status.st_nlink == 0) continue;
        return WorkFile(target, std::move(path), std::move(file));
    }
    return tl::unexpected(IoError::custom(IoError::Kind::AlreadyExists,
                                          fmt::format("Failed to find a free work file name for {}", target.string())));
}

// unlink never removes a folder or follows a link put in its place.
void WorkFile::remove_own_name() noexcept { ::unlink(path_.c_str()); }

tl::expected<void, IoError> WorkFile::finish(std::optional<unsigned> mode) {
    if (!mode) {
        // A replaced file keeps its permissions, as a rewrite in place would; a link at the
        // target's name lends none.
        struct stat old {};
        mode = ::lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777 : 0644;
    }
    if (::fchmod(file_.descriptor_, static_cast<mode_t>(*mode)) != 0)
        return tl::unexpected(described(IoError::last_os_error(), "Failed to set the mode of"));
    if (auto synced = file_.sync_to_disk(); !synced) return tl::unexpected(described(synced.error(), "Failed to sync"));
    return {};
}

tl::expected<void, IoError> WorkFile::commit(std::optional<unsigned> mode) {
    if (auto finished = finish(mode); !finished) return finished;
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        return tl::unexpected(IoError::last_os_error().in(fmt::format("Failed to rename {} to {}", path_.string(), target_.string())));
    owned_ = false;
    // Makes the rename itself durable; a folder that cannot be synced does not undo a
    // replacement that has already happened.
    (void)sync_directory(folder_of(target_));
    return {};
}

}  // namespace zelk::platform
