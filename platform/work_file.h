#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include <tl/expected.hpp>

#include "base/io_error.h"
#include "platform/positioned_file.h"

namespace zelk::platform {

// A temporary file through which a target file is replaced whole. It is created in the
// target's folder under a name no other writer uses ("<target name>.tmp-" and six random
// letters or digits; the target's name cut short where the whole name would pass the
// system's limit of 255 bytes, on Windows 255 UTF-16 units), exclusively, never through a
// link, readable and writable by its owner only until it takes its final mode. While the object lives, no other writer's cleanup
// removes it; when it is destroyed without being committed, it is removed.
// Every failure names the file and the step ("Failed to write /game/data.grf.tmp-x3Ab9Q: ...").
class WorkFile {
public:
    // First removes what writers of the same target that were killed left behind.
    static tl::expected<WorkFile, IoError> create(const std::filesystem::path& target);

    WorkFile(WorkFile&& other) noexcept;
    WorkFile& operator=(WorkFile&& other) noexcept;
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    ~WorkFile();

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& target() const { return target_; }
    // The open file, for reading back what was written or for writers that place data
    // themselves; its errors carry no file name (see described).
    PositionedFile& file() { return file_; }

    // Writes at the end of what append wrote so far.
    tl::expected<void, IoError> append(std::span<const std::uint8_t> data);
    // Copies length bytes of source from source_position on to the end.
    tl::expected<void, IoError> append_copy(const PositionedFile& source, std::uint64_t source_position,
                                            std::uint64_t length);
    // The error of an operation on file() with this file's name and the step put in front.
    IoError described(const IoError& error, std::string_view step) const;

    // Gives the file its mode (`mode`, else the target's when the target is a regular file,
    // else 0644) and forces it to disk, under its own name: for a caller that moves it
    // into place itself (then dismiss()).
    tl::expected<void, IoError> finish(std::optional<unsigned> mode = std::nullopt);
    // finish(), then renames the file over the target in one step and makes that durable.
    // Afterwards the object no longer owns a temporary file; file() stays open, now the
    // target's.
    tl::expected<void, IoError> commit(std::optional<unsigned> mode = std::nullopt);
    // The file was moved into place by the caller: nothing is removed on destruction.
    void dismiss() { owned_ = false; }

private:
    WorkFile(std::filesystem::path target, std::filesystem::path path, PositionedFile file)
        : target_(std::move(target)), path_(std::move(path)), file_(std::move(file)) {}
    // Removes the file's name, never a folder or what a link at that name points to.
    void remove_own_name() noexcept;

    std::filesystem::path target_;
    std::filesystem::path path_;
    PositionedFile file_;
    std::uint64_t end_ = 0;
    bool owned_ = true;
};

// Removes the work files of `target` that no live writer holds: regular files named by the
// pattern above, and links of that name (the link itself, never what it points to). Folders
// and other files are left alone. Failures are ignored: a leftover costs only space.
void remove_leftover_work_files(const std::filesystem::path& target);

// A work file's name is the target's (maybe cut short), this marker and this many of these
// letters and digits.
inline constexpr std::string_view work_file_marker = ".tmp-";
inline constexpr std::size_t work_file_unique_length = 6;
inline constexpr std::string_view work_file_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Whether `rest`, what follows a target's name, makes a work file's name of that target:
// the marker and the unique letters.
bool is_work_file_suffix(std::string_view rest);
// Whether a file name is a work file's of some target: a name that is not empty followed
// by a work file suffix ("data.grf.tmp-x3Ab9Q").
bool is_work_file_name(std::string_view name);

}  // namespace zelk::platform
