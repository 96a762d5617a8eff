#pragma once

#include <filesystem>

#include "core/apply/apply_context.h"
#include "core/core_error.h"

namespace zelk::core {

// Applies a THOR patch. A merging patch queues its entries in the GRF archive it names
// (the context's target archive when it names none; nothing is saved here); any other
// patch writes its entries into the client folder at once, moving the running executable
// aside to "<exe>.old" when an entry replaces it. Integrity files are skipped. The whole
// patch is parsed and inflated first, and names that cannot be stored (empty or holding
// NUL in a merge, holding NUL in the client folder) and client-folder paths that leave
// the game folder are refused, so that such failures apply nothing. Fails with the first error: Format errors of the reader, PatchFailed of
// the name checks and of sanitize_entry_path, the archive's errors, Io for the client folder.
CoreResult<void> apply_thor_patch(const std::filesystem::path& patch_path, ApplyContext& context);

}  // namespace zelk::core
