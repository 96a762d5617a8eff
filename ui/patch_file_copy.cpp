/*
 * Replaces a file in three steps: write and sync a temporary file, rename it over the target, sync
 * the folder. A failure in the first two is returned; one in the last is ignored.
 */
#include "ui/patch_file_copy.h"

#include "base/result.h"
#include "platform/positioned_file.h"
#include "platform/whole_file.h"

namespace zelk::ui {
namespace {

tl::expected<void, IoError> copy_synced(const std::filesystem::path& source, const std::filesystem::path& temp) {
    auto from = ZELK_TRY(platform::PositionedFile::open_read(source));
    auto to = ZELK_TRY(platform::PositionedFile::create_truncated(temp));
    const std::uint64_t length = ZELK_TRY(from.size());
    ZELK_TRY_VOID(to.copy_from(from, 0, 0, length));
    // Synced before the rename, so the target's name does not come to stand for bytes that have
    // not reached the disk.
    ZELK_TRY_VOID(to.sync_to_disk());
    // Closing can fail too, and that failure must stop the rename.
    return to.close();
}

}  // namespace

tl::expected<void, IoError> copy_patch_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    // Same device and inode; a missing target is simply another file.
    std::error_code error;
    if (std::filesystem::equivalent(source, target, error) && !error) return {};

    const std::filesystem::path temp = platform::replacement_temp_path(target);
    auto copied = copy_synced(source, temp);
    // After a failed copy the rename is skipped and the old target stays untouched.
    if (copied) copied = platform::rename_path(temp, target);
    if (!copied) {
        (void)platform::delete_file(temp);
        return copied;
    }
    // Best effort: the copy is whole either way.
    (void)platform::sync_directory(target.parent_path().empty() ? "." : target.parent_path());
    return {};
}

}  // namespace zelk::ui
