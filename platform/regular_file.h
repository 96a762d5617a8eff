#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// Why a file inside a folder was not opened.
enum class BeneathRefusal {
    Outside,   // the path, or a link on its way, leads out of the folder
    Missing,   // nothing there, or it cannot be opened
    NotAFile,  // a folder, a fifo, a device or another kind of entry
};

// A regular file opened for reading, and only a regular file: a fifo, a device or a socket
// is refused once opened, before anything is read from it, and opening never waits (a fifo
// without a writer would hold the caller forever). Everything is read from the one
// descriptor opened, so the file checked is the file read.
class RegularFile {
public:
    // A folder fails as the system reports it ("Is a directory"); any other entry that is
    // not a regular file fails with InvalidInput, "{path} is not a regular file".
    static tl::expected<RegularFile, IoError> open(const std::filesystem::path& path);

    // `relative` inside `folder` (which is opened as named, links and all), refusing every
    // way out: an absolute path, a ".." above the folder, a link that leads out of it at
    // any component. A link that stays inside is followed where the system can tell
    // (openat2 with RESOLVE_BENEATH); where it cannot, every link is refused.
    static tl::expected<RegularFile, BeneathRefusal> open_beneath(const std::filesystem::path& folder,
                                                                  const std::filesystem::path& relative);
    // open_beneath's way where openat2 is not there: one component at a time from the
    // folder, never following a link, keeping the folders walked so that ".." steps back
    // only as far as the folder. Public for its tests.
    static tl::expected<RegularFile, BeneathRefusal> open_beneath_by_components(const std::filesystem::path& folder,
                                                                                const std::filesystem::path& relative);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // What one read gives from position, up to the buffer's size: the count, 0 at the end.
    tl::expected<std::size_t, IoError> read_some_at(std::uint64_t position, std::span<std::uint8_t> buffer) const;
    // The whole content, refused with InvalidData when it is, or grows while read, larger
    // than max_bytes: "{path} is {size} bytes; the limit is {max_bytes}".
    tl::expected<std::string, IoError> read_all(std::uint64_t max_bytes) const;

private:
    // The system's file: a descriptor on Linux, a HANDLE on Windows.
    RegularFile(std::intptr_t descriptor, std::uint64_t size, std::filesystem::path path)
        : descriptor_(descriptor), size_(size), path_(std::move(path)) {}
    static tl::expected<RegularFile, BeneathRefusal> checked_beneath(std::intptr_t descriptor,
                                                                     std::filesystem::path path);

    std::intptr_t descriptor_ = -1;
    std::uint64_t size_ = 0;
    std::filesystem::path path_;  // for error texts
};

// The whole content of a local file that has a bounded purpose (a settings file, a record,
// a journal): a regular file of at most max_bytes, as RegularFile reads it.
tl::expected<std::string, IoError> read_bounded_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace zelk::platform
