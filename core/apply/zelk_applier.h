#pragma once

#include <filesystem>

#include "core/apply/apply_context.h"
#include "core/core_error.h"

namespace zelk::core {

// Applies a ZELK patch archive: every entry, read, unpacked and verified against its MD5
// once (side by side on every core), is queued in the context's target GRF archive under
// its target name (else its own name), a content at its real length, sealed payloads as
// stored bytes with their original size; nothing is saved here. Entries whose GRF name is
// empty or holds NUL refuse the whole archive before the GRF is opened. Fails with the
// error of the first entry in table order that fails; entries before it stay queued.
CoreResult<void> apply_zelk_patch(const std::filesystem::path& patch_path, ApplyContext& context);

}  // namespace zelk::core
