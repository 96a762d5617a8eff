#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "core/download/remote_file_info.h"

namespace zelk::core {

// "v1 {size} {validator}\n": the first line of a journal started for this file.
std::string journal_header(const RemoteFileInfo& info);

// The chunk indices that a journal from an earlier run lists, when that run fetched the same
// file (same length, same validator) into a partial file of the full length. Never fails: a
// missing part file or journal, a partial file of another length (the journal is removed),
// or a stale header (logged, journal removed) give an empty set. Unparsable index lines, and
// a last line without its LF, are skipped.
std::set<std::uint64_t> load_resume_journal(const std::filesystem::path& journal,
                                            const std::filesystem::path& part_file, const RemoteFileInfo& info);

// The length of the journal up to the end of its last complete line (0 when it cannot be read),
// so that appending never continues a torn line.
std::uint64_t complete_lines_length(const std::filesystem::path& journal);

}  // namespace zelk::core
