#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/core_error.h"
#include "platform/program_swap.h"
#include "platform/work_file.h"

namespace zelk::core {

// How a downloaded release asset holds the program, judged by the asset's file name.
enum class AssetPacking { Zip, TarGzip, Gzip, Plain };

// ".zip"; ".tar.gz" or ".tgz"; ".gz"; anything else is the executable itself.
AssetPacking asset_packing(std::string_view asset_name);

// The most an unpacked program may hold; a patcher is a few MiB.
inline constexpr std::uint64_t max_program_size = 256ull * 1024 * 1024;

// Writes the executable out of the downloaded asset into a work file beside `executable`
// (nothing is ever written under a path taken from the archive), mode 0755, synced, and
// hands that file over. Inside an archive the executable is the regular-file entry whose
// path is `executable_name`, optionally after "./"; a gzip file holds it alone. Fails when
// there is no such entry, the result is empty, larger than max_program_size (reading stops
// there) or has no header of a program of this system, or on a read or write failure; the
// work file is removed then.
CoreResult<platform::WorkFile> extract_executable(const std::filesystem::path& asset_file,
                                                                AssetPacking packing, std::string_view executable_name,
                                                                const std::filesystem::path& executable);

// Puts the unpacked program in place of `executable`, the running program keeping the name
// "<executable>.old" (start-up removes that file); see platform::swap_in_program. On every
// failure `executable` still holds the old program.
CoreResult<void> replace_executable(platform::WorkFile& new_program, const std::filesystem::path& executable,
                                                   const platform::ProgramSwapOperations& operations = {});

}  // namespace zelk::core
