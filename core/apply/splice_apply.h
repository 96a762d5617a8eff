#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/apply/apply_context.h"
#include "core/core_error.h"
#include "formats/splice_patch.h"

namespace zelk::core {

// Applies a .zgp splice patch to its archive in place, at once: the archive is never
// opened as a GrfArchive and the context is only read (an archive another patch type of
// the batch opened there is refused). The body is appended at the old table's end and
// flushed to disk before the new header is written, so an interruption leaves the archive
// in its old state. The patch file is read once: its body is checked (SHA-256, new table,
// promised state) while it is copied, and the header is written only when every check
// passed; a body that fails one is cut off again. Errors of the format code arrive as the
// Format variant.
CoreResult<void> apply_splice_patch(const std::filesystem::path& patch_path, const ApplyContext& context);
// The same for a patch whose fields are already parsed (parse_splice_patch_fields), as the
// fit check gives them.
CoreResult<void> apply_splice_patch(const formats::SplicePatch& patch, const ApplyContext& context);

struct SpliceFit {
    std::filesystem::path grf_path;
    // The archive is missing, or its state is the patch's before or after state.
    bool fits = false;
    // The patch's fields as the check parsed them, for the applier; its body is not read yet.
    formats::SplicePatch patch;
};

// Whether a downloaded patch fits its archive as the archive is now. Nullopt when the file
// is not a splice patch (its type is not "zgp"). Reads only the patch's fields, not its
// body (the applier checks that); logs nothing.
CoreResult<std::optional<SpliceFit>> splice_patch_fits(const std::filesystem::path& patch_path,
                                                       const std::filesystem::path& base_dir);

// Points in apply_splice_patch where tests act on the files, as another program or a crash
// would: after the patch is parsed and before its body is copied; after the body is on
// disk and before the new header is written.
enum class SpliceApplyStage { BeforeBodyCopy, BeforeHeaderWrite };
void set_splice_apply_hook_for_testing(std::function<void(SpliceApplyStage)> hook);

}  // namespace zelk::core
