#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// An exclusive hold on a folder among cooperating processes (and among holders within one
// process): a lock file in the folder, locked without waiting. The system releases it when
// the holder ends, however it ends; the lock file itself stays.
// Linux: flock on the file; Windows: LockFileEx on it.
class FolderLock {
public:
    // The name of the lock file inside the folder.
    static constexpr const char* file_name = ".zelk-patcher.lock";

    // The lock, or nullopt at once when another holder has it. The folder must exist. The
    // lock file is created where the folder can be written and otherwise held read-only,
    // which locks it just as well. Linux: where it is missing and cannot be made, the
    // folder's own hold (file_name) is a lock on the folder itself, which the holders of
    // its lock file exclude as they exclude each other. Failures name the lock file and the step ("Failed to
    // open the lock file {path}: ..."); a link or a folder at its name is refused. A lock
    // file of another name (ASCII) is a hold of its own, independent of the folder's.
    static tl::expected<std::optional<FolderLock>, IoError> try_take(const std::filesystem::path& folder,
                                                                     const char* lock_name = file_name);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

private:
    // A descriptor here, a HANDLE on Windows.
    explicit FolderLock(std::intptr_t handle, std::intptr_t folder_handle = -1)
        : handle_(handle), folder_handle_(folder_handle) {}
    std::intptr_t handle_ = -1;
    // Linux: the folder's descriptor, for the folder's own hold.
    std::intptr_t folder_handle_ = -1;
};

}  // namespace zelk::platform
