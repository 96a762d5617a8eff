#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// An open file with an explicit position, for code that edits a file in place (seek, read
// exactly, write, cut, force to disk). On Windows the file is opened with read, write and
// delete sharing, so the game or an editor holding it is not locked out by us.
class File {
public:
    enum class Access { Read, ReadWrite };

    // Opens an existing file; never creates or truncates it. Fails with the system's error.
    static tl::expected<File, IoError> open_existing(const std::filesystem::path& path, Access access);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // The length from the file's metadata; the position is unchanged.
    tl::expected<std::uint64_t, IoError> metadata_length() const;
    // Moves to the end and returns the position there, which is the length.
    tl::expected<std::uint64_t, IoError> seek_to_end();
    tl::expected<void, IoError> seek(std::uint64_t position);
    // Reads what the next read gives, up to the buffer's size: the count, 0 at the end.
    tl::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer);
    // Fills the whole buffer or fails; a file that ends first gives unexpected_eof().
    tl::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer);
    tl::expected<void, IoError> write_all(std::span<const std::uint8_t> data);
    // Sets the end of file (cuts or extends); the position is unchanged.
    tl::expected<void, IoError> set_length(std::uint64_t length);
    // Returns once the file's data and length are on the disk.
    tl::expected<void, IoError> sync_to_disk();
    void close();

private:
    explicit File(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace zelk::platform
