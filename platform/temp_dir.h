#pragma once

#include <filesystem>

namespace zelk::platform {

// The system's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

}  // namespace zelk::platform
