#pragma once

#include "base/text/windows_names.h"

namespace zelk::platform {

// How this system compares and takes file names: Windows on Windows, Exact on Linux.
text::NameRules system_name_rules();

}  // namespace zelk::platform
