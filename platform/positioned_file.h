#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// A file read and written at explicit positions (no shared cursor), for archives that are
// read in pieces and rewritten whole. Closing is explicit where its error matters.
class PositionedFile {
public:
    // An existing file, for reading only; never creates it.
    static tl::expected<PositionedFile, IoError> open_read(const std::filesystem::path& path);
    // An existing file, for reading and writing in place; never creates or truncates it.
    static tl::expected<PositionedFile, IoError> open_read_write(const std::filesystem::path& path);
    // A new file for writing; fails with AlreadyExists rather than touch a file that is there.
    static tl::expected<PositionedFile, IoError> create_new(const std::filesystem::path& path);
    // A file for writing, created or emptied. Temporary files are never made this way
    // (see WorkFile): a name anyone can predict can be a link planted by someone else.
    static tl::expected<PositionedFile, IoError> create_truncated(const std::filesystem::path& path);

    PositionedFile(PositionedFile&& other) noexcept;
    PositionedFile& operator=(PositionedFile&& other) noexcept;
    PositionedFile(const PositionedFile&) = delete;
    PositionedFile& operator=(const PositionedFile&) = delete;
    ~PositionedFile();

    tl::expected<std::uint64_t, IoError> size() const;
    // Whether path names this very file now (same device and file number); false when
    // nothing is there.
    tl::expected<bool, IoError> is_at(const std::filesystem::path& path) const;
    // Reads what one read gives from position, up to the buffer's size: the count, 0 at the end.
    tl::expected<std::size_t, IoError> read_some_at(std::uint64_t position, std::span<std::uint8_t> buffer) const;
    // Fills the whole buffer from position or fails; a file that ends first gives unexpected_eof().
    tl::expected<void, IoError> read_exact_at(std::uint64_t position, std::span<std::uint8_t> buffer) const;
    tl::expected<void, IoError> write_all_at(std::uint64_t position, std::span<const std::uint8_t> data);
    // Copies length bytes from source at source_position to position in this file, inside
    // the kernel where it can (copy_file_range), else through a 1 MiB buffer. Each copied
    // piece starts on its way to the disk at once, so a later sync_to_disk waits for less.
    tl::expected<void, IoError> copy_from(const PositionedFile& source, std::uint64_t source_position,
                                          std::uint64_t position, std::uint64_t length);
    // Sets the end of file, cutting or extending it.
    tl::expected<void, IoError> set_length(std::uint64_t length);
    // Returns once the data and the length are on the disk.
    tl::expected<void, IoError> sync_to_disk();
    tl::expected<void, IoError> close();

private:
    friend class WorkFile;
    // The system's file: a descriptor on Linux, a HANDLE on Windows; -1 when closed.
    explicit PositionedFile(std::intptr_t descriptor);
    void count_read(std::uint64_t bytes) const;
    std::intptr_t descriptor_ = -1;
    // Whether reads are added to the count of count_reads_for_testing.
    bool counted_ = false;
};

// Counts the bytes that reads of this layer take from the file at path (reads of a file
// opened while the count runs, recognised by its identity, so another name for the same
// file counts too), for tests and benchmarks that measure how often a file is read.
// Setting a path starts the count again from 0; nullopt stops counting.
void count_reads_for_testing(std::optional<std::filesystem::path> path);
// The bytes counted since count_reads_for_testing last set a path.
std::uint64_t counted_read_bytes();

// Whether something exists at path: false only when the system says it does not (a missing
// file or folder on the way); any other failure to read its metadata is an error.
tl::expected<bool, IoError> path_exists(const std::filesystem::path& path);

// The size the system reports for whatever is at path, a folder included (where the
// standard library's file_size fails); nullopt when the query fails for any reason.
std::optional<std::uint64_t> reported_size(const std::filesystem::path& path);

// rename(2): replaces the target atomically. Windows: in one step too where the system has
// the POSIX-semantics rename (an open target included); without it, an open target is
// moved aside before the new file takes its name.
tl::expected<void, IoError> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// A second name for an existing file (a hard link); fails where the file system has none.
tl::expected<void, IoError> link_path(const std::filesystem::path& existing, const std::filesystem::path& new_name);
tl::expected<void, IoError> delete_file(const std::filesystem::path& path);
// Makes the folder and every missing one above it; folders already there are fine. Fails
// with the system's error for the first that cannot be made (a file in the way included).
tl::expected<void, IoError> create_folders(const std::filesystem::path& folder);
// Makes renames inside the folder durable; failures are the caller's to ignore.
tl::expected<void, IoError> sync_directory(const std::filesystem::path& folder);

}  // namespace zelk::platform
