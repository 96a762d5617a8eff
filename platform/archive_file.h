#pragma once

#include <cstddef>
#include <filesystem>

struct archive;

namespace zelk::platform {

// archive_read_open_filename for a path of this system (a wide name on Windows, so that
// names outside the code page open too); answers libarchive's status.
int open_archive_file(archive* reader, const std::filesystem::path& path, std::size_t block_size);

}  // namespace zelk::platform
