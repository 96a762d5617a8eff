#pragma once

#include <filesystem>

#include "core/core_error.h"

namespace zelk::core {

// The partial file of a destination: its path with ".part" appended (a.thor -> a.thor.part).
std::filesystem::path part_file_path(const std::filesystem::path& destination);

// The resume journal: the partial file's path with ".state" appended.
std::filesystem::path journal_path(const std::filesystem::path& destination);

// Gives the finished partial file the destination's name, replacing what is there. A
// failure is an Io error naming both files ("Failed to rename {part} to {destination}").
CoreResult<void> move_part_into_place(const std::filesystem::path& destination);

// Removes the journal, then the partial file; every outcome is ignored and nothing is logged.
void cleanup_partial_files(const std::filesystem::path& destination);

}  // namespace zelk::core
