#pragma once

#include <filesystem>

namespace zelk::test {

// The two builds of the version probe: each prints its version ("1.0.1", "1.2.0") and exits.
inline std::filesystem::path old_version_probe() { return std::filesystem::path(ZELK_BINARY_DIR) / "tests/version-probe-old"; }
inline std::filesystem::path new_version_probe() { return std::filesystem::path(ZELK_BINARY_DIR) / "tests/version-probe-new"; }

}  // namespace zelk::test
