#pragma once

#include <filesystem>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// Why a file cannot be opened for writing: held by another program (a lock, or the
// system refusing access), or any other failure with the system's error.
struct WriteRefusal {
    enum class Reason { Locked, Failed };
    Reason reason;
    IoError error;
};

// Opens an existing file for writing only, never creating or truncating it, and closes it
// again. On Linux another process's write lock on the file (POSIX or open-file-description
// lock) counts as held, as Windows' sharing and lock violations do.
tl::expected<void, WriteRefusal> probe_write_access(const std::filesystem::path& path);

}  // namespace zelk::platform
