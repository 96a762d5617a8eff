#pragma once

#include <filesystem>
#include <functional>

#include <tl/expected.hpp>

#include "base/io_error.h"
#include "platform/work_file.h"

namespace zelk::platform {

// The file operations of a program replacement, replaceable so tests can make one fail or
// stop the process at it. Empty members use the system's.
struct ProgramSwapOperations {
    std::function<tl::expected<void, IoError>(const std::filesystem::path&, const std::filesystem::path&)> rename;
    std::function<tl::expected<void, IoError>(const std::filesystem::path&, const std::filesystem::path&)> link;
};

struct ProgramSwapError {
    enum class Step {
        KeepOld,  // the old program could not get the name old_name
        PutNew,   // the new program could not take the executable's name
    };
    Step step;
    IoError error;
};

// Puts the finished new program (a work file of `executable`, see WorkFile::finish) at the
// executable's name, the old program keeping the name `old_name` (a file or link already
// there is replaced; a folder stops the swap before anything moved).
//
// Linux: the old program first gets `old_name` as a second name (a hard link, or a copy
// where the file system has none), then the new one replaces it in one rename, so at every
// moment a startable program is at the executable's name. Windows, where a running program
// cannot be replaced in place: the old program is moved aside to `old_name`, then the new
// one moved to its name, one MoveFileExW with write-through each; a failure of the second
// move moves the old one back.
//
// On failure the executable's name holds the old program and `old_name` is removed again;
// the caller's work file is left to it. On success the work file is dismissed.
tl::expected<void, ProgramSwapError> swap_in_program(WorkFile& new_program, const std::filesystem::path& executable,
                                                     const std::filesystem::path& old_name,
                                                     const ProgramSwapOperations& operations = {});

}  // namespace zelk::platform
