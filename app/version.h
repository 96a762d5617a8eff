#pragma once

#include "core/services/self_update/version.h"

namespace zelk::app {

inline constexpr const char* kCommandName = "zelk-patcher";
// The update check compares against the same text.
inline constexpr const char* kVersion = core::program_version.data();

// "zelk-patcher 1.0.1"
const char* version_line();

}  // namespace zelk::app
