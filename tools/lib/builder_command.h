#pragma once

// The description language of the zelk-builder command: one archive per command line or
// per manifest line.
//
//   grf  OUT [--version 0x200|0x300] [--guarded] ENTRY...
//   thor OUT [--target NAME | --client] [--single] ENTRY...
//   zelk OUT [--version 0|1|2] ENTRY...
//   append OUT --from ARCHIVE ENTRY...          (new data and table at ARCHIVE's table end)
//   splice OUT --target NAME --from BEFORE --to AFTER   (a .zgp turning BEFORE into AFTER)
//   manifest FILE          (one of the three above per line; '#' starts a comment)
//
// ENTRY is NAME=SOURCE for a file; SOURCE is @PATH for a file's bytes or else the text
// itself. THOR removals are remove:NAME. A ZELK entry may name its GRF target as
// NAME>TARGET=SOURCE, and a sealed ZELK payload is sealed:ORIGINAL_SIZE:NAME=SOURCE.
// GRF and THOR names are UTF-8 on the command line and stored as windows-1252. In a
// manifest, words are split at blanks (quotes group them; backslashes are ordinary
// characters), and relative paths count from the manifest's folder.

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace zelk::tools {

// Builds what the arguments (without the program name) describe, relative paths counted
// from base. Returns the paths written, or a text saying what is wrong.
tl::expected<std::vector<std::filesystem::path>, std::string> run_builder_command(
    const std::vector<std::string>& arguments, const std::filesystem::path& base);

// The words of one manifest line.
tl::expected<std::vector<std::string>, std::string> split_manifest_line(const std::string& line);

}  // namespace zelk::tools
