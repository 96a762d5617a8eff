#pragma once

#include <filesystem>
#include <functional>

namespace zelk::platform {

class PositionedFile;

// The steps that put written data on the disk, told to a test as they are taken, so that it
// can check their order (a file and its folder synced before the record line that names its
// patch is written). Each member, when set, is called on the thread that took the step,
// right after the step succeeded.
struct SyncObserver {
    // PositionedFile::sync_to_disk; the file is still open, so PositionedFile::is_at tells
    // which one it is.
    std::function<void(const PositionedFile&)> file_synced;
    // sync_directory, with the folder it was given.
    std::function<void(const std::filesystem::path&)> folder_synced;
    // WritableFile::write_all, with the file's path.
    std::function<void(const std::filesystem::path&)> written;
};

// Sets the observer; an empty one stops observing. For tests only.
void observe_syncs_for_testing(SyncObserver observer);

// Called by the platform files after each step.
void notify_file_synced(const PositionedFile& file);
void notify_folder_synced(const std::filesystem::path& folder);
void notify_written(const std::filesystem::path& path);

}  // namespace zelk::platform
