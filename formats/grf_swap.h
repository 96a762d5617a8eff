#pragma once

#include <filesystem>

#include "formats/formats_error.h"
#include "formats/grf_archive.h"

namespace zelk::formats {

// Puts the finished temporary file at the archive's path, the old archive passing through
// the backup name. At every moment the archive path holds the old archive or the new one:
// the backup is made as a second name of the old file where the file system allows it, so
// the final rename replaces the archive atomically; elsewhere the archive is renamed to the
// backup, and moved back if the temporary file cannot take its place. The backup is
// deleted at the end. Failures are Io errors.
FormatsResult<void> swap_into_place(const std::filesystem::path& temporary, const std::filesystem::path& archive,
                                    const std::filesystem::path& backup, bool archive_exists,
                                    const GrfSwapOperations& operations);

}  // namespace zelk::formats
