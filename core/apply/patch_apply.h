#pragma once

#include <filesystem>

#include "core/apply/apply_context.h"
#include "core/core_error.h"
#include "formats/splice_patch.h"

namespace zelk::core {

// Applies one patch file by the type its name gives: "zgp" as a splice patch, "zelk" as
// a ZELK archive, "thor" as a THOR patch, each applier's result returned unchanged.
// "rgz" and "gpf" are refused and any other type is unknown (PatchFailed), without the
// file being opened. Changes to archives stay queued in the context until flush_grfs.
// A "zgp" file whose fields the caller already parsed (the patch run's fit check) is
// passed as parsed_splice and not parsed again.
CoreResult<void> apply_patch_file(const std::filesystem::path& path, ApplyContext& context,
                                  const formats::SplicePatch* parsed_splice = nullptr);

// Saves every archive the context opened; the first failing save ends the flush with its
// error and the archives after it are not saved.
CoreResult<void> flush_grfs(ApplyContext& context);

}  // namespace zelk::core
