#pragma once

namespace zelk::app {

inline constexpr const char* kCommandName = "zelk-patcher";
inline constexpr const char* kVersion = "1.0.1";

// "zelk-patcher 1.0.1"
const char* version_line();

}  // namespace zelk::app
