#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace zelk::core {

// How a downloaded release asset holds the program, judged by the asset's file name.
enum class AssetPacking { Zip, TarGzip, Gzip, Plain };

// ".zip"; ".tar.gz" or ".tgz"; ".gz"; anything else is the executable itself.
AssetPacking asset_packing(std::string_view asset_name);

// The most an unpacked program may hold; a patcher is a few MiB.
inline constexpr std::uint64_t max_program_size = 256ull * 1024 * 1024;

// Writes the executable out of the downloaded asset into `destination` (a name the updater
// chose; nothing is ever written under a path taken from the archive), mode 0755, synced.
// Inside an archive the executable is the regular-file entry whose path is `executable_name`,
// optionally after "./"; a gzip file holds it alone. Fails when there is no such entry, the
// result is empty, larger than max_program_size (reading stops there) or has no header of
// a program of this system, or on a read or write failure; the destination is removed then.
tl::expected<void, std::string> extract_executable(const std::filesystem::path& asset_file, AssetPacking packing,
                                                   std::string_view executable_name,
                                                   const std::filesystem::path& destination);

// Renames a file; an empty error code on success.
using RenameFile = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts `new_file` in place of `executable`: the running program becomes "<executable>.old"
// (start-up removes that file), then the new file takes its name. When the second step fails
// the old program is renamed back; the new file is removed on every failure.
tl::expected<void, std::string> replace_executable(const std::filesystem::path& new_file,
                                                   const std::filesystem::path& executable,
                                                   const RenameFile& rename = rename_file);

// "<folder>/.<name><suffix>": the updater's own files beside the program.
std::filesystem::path sibling_work_file(const std::filesystem::path& executable, std::string_view suffix);

}  // namespace zelk::core
