#pragma once

#include <cstdint>
#include <filesystem>

#include "formats/formats_error.h"
#include "formats/grf_archive.h"
#include "platform/positioned_file.h"

namespace zelk::formats {

// Opens the archive at path: checks the magic, refuses a guarded 0x200 archive and unknown
// versions, and reads the file table. The archive keeps that file open (see GrfArchive).
FormatsResult<GrfArchive> open_grf(const std::filesystem::path& path);

// Creates a new, empty 0x200 archive (the 46 header bytes). A file that is already there
// is never truncated: it fails with AlreadyExists. When the header cannot be written, the
// new file is removed again.
FormatsResult<GrfArchive> create_grf(const std::filesystem::path& path);

// The entries of an open archive of the given version (0x101-0x103, 0x200, 0x300). Every
// length, count and offset is checked against the bytes present before it is used.
FormatsResult<GrfEntryMap> read_file_table(const platform::PositionedFile& file, std::uint32_t version);

}  // namespace zelk::formats
