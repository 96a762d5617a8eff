#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// A file opened for writing, created when missing: the partial files of downloads, written
// at explicit offsets by several threads at once or appended to.
class WritableFile {
public:
    enum class Open {
        Keep,      // existing contents stay; writes go where `write_at` says
        Truncate,  // cut to zero length on opening
        Append,    // every `write_all` goes to the end
    };

    // Fails with the system's error. Every error of the file names it ("Failed to write
    // PATH: ...").
    static tl::expected<WritableFile, IoError> open(const std::filesystem::path& path, Open mode);

    WritableFile(WritableFile&& other) noexcept;
    WritableFile& operator=(WritableFile&& other) noexcept;
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;
    ~WritableFile();

    // Writes everything at the current position (the end for Append); a write that
    // accepts no bytes fails with WriteZero.
    tl::expected<void, IoError> write_all(std::span<const std::uint8_t> data);
    // Writes everything at `offset`; safe from several threads. On Windows it moves the
    // position, so a file is written either by write_all or by write_at, never both.
    tl::expected<void, IoError> write_at(std::uint64_t offset, std::span<const std::uint8_t> data);
    // Sets the length (cuts or extends with zeros).
    tl::expected<void, IoError> set_length(std::uint64_t length);
    // Returns once the data written so far and the length are on the disk.
    tl::expected<void, IoError> sync_data();
    // Closes the file, reporting a failure that the close itself detects.
    tl::expected<void, IoError> close();

private:
    // The system's file: a descriptor on Linux, a HANDLE on Windows; -1 when closed.
    WritableFile(std::intptr_t descriptor, std::filesystem::path path) : descriptor_(descriptor), path_(std::move(path)) {}
    // The error with the file's name in front, so that a full disk says which file.
    IoError named(IoError error) const;

    std::intptr_t descriptor_ = -1;
    std::filesystem::path path_;
};

}  // namespace zelk::platform
