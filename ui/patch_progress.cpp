#include "ui/patch_progress.h"

#include "core/json/record_json.h"

namespace zelk::ui {

// Names come from the patch list; bytes that are not UTF-8 must not make the dump throw.
std::string serialize_patch_progress(const PatchProgress& progress) { return core::record_json_text(progress); }

}  // namespace zelk::ui
