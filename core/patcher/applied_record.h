#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/core_error.h"
#include "core/patcher/patch_list.h"

namespace zelk::core {

// The names in the applied record: exact, case-sensitive text.
using AppliedPatches = std::unordered_set<std::string>;

// The names recorded at path; empty only when nothing is there (the file or a folder on
// its way missing). Fails with Io for any other failure to look at it, when the file
// cannot be read, and when it is not valid UTF-8.
CoreResult<AppliedPatches> load_applied_patches(const std::filesystem::path& path);

// Appends name and a line feed to the record (created when missing; its folder must
// exist) and syncs it to the disk before returning. Fails with Io.
CoreResult<void> mark_patch_applied(const std::filesystem::path& path, std::string_view name);

// The entries whose file name is not in the set, in list order.
std::vector<PatchEntry> filter_pending(const std::vector<PatchEntry>& entries, const AppliedPatches& applied);

}  // namespace zelk::core
