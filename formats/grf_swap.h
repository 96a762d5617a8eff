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
// deleted at the end. A backup that is already there when the swap begins was not made by
// this save and may be the only copy of an archive: it is kept, and the temporary file
// replaces the archive with one rename, unless it is only a second name of the archive
// (left by a save cut off after linking it), which is removed. Failures are Io errors.
FormatsResult<void> swap_into_place(const std::filesystem::path& temporary, const std::filesystem::path& archive,
                                    const std::filesystem::path& backup, bool archive_exists,
                                    const GrfSwapOperations& operations);

// The name the old archive passes through during a save: the extension replaced by
// "grf.bak" (data.grf gives data.grf.bak).
std::filesystem::path backup_path_of(const std::filesystem::path& archive);

// A save cut off between its two renames leaves the archive only under its backup name.
// When nothing is at the archive's path and the backup opens as an archive, renames the
// backup back (a WARN line names both) and returns true; otherwise touches nothing and
// returns false. Failures to look at the paths or to rename are Io errors.
FormatsResult<bool> restore_interrupted_save(const std::filesystem::path& archive);

}  // namespace zelk::formats
