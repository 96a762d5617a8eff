#pragma once

#include <string_view>

#include "core/core_error.h"

namespace zelk::core {

// A GRF file table ends every name at a NUL byte and ends the table at an empty name, so a
// patch entry whose GRF name is empty or holds U+0000 would corrupt the archive it is saved
// into. Fails with PatchFailed naming the problem; `format` ("THOR", "ZELK") opens the text.
CoreResult<void> check_grf_entry_name(std::string_view name, std::string_view format);

// A file name on this platform ends at NUL, so a name holding U+0000 would name some other
// file. Fails with PatchFailed naming the problem; `what` ("THOR entry name") opens the text.
CoreResult<void> check_path_name(std::string_view name, std::string_view what);

}  // namespace zelk::core
