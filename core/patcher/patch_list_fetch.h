#pragma once

#include <vector>

#include "core/core_error.h"
#include "core/patcher/patch_list.h"
#include "core/patcher/patch_list_source.h"

namespace zelk::core {

// Downloads the patch list from the first candidate URL whose list verifies against its
// detached signature, and returns the entries not yet in the applied record, in list
// order. Each failing candidate is logged and the next one tried; when all fail, the
// last one's error is returned (InvalidConfig, Network, DownloadFailed,
// SignatureInvalid). An unreadable applied record fails with Io.
CoreResult<std::vector<PatchEntry>> fetch_patch_list(const PatchListSource& source);

}  // namespace zelk::core
