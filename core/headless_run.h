#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/config/config.h"
#include "core/core_error.h"

namespace zelk::core {

// The headless patch run: with a manual patch path it applies that one file when
// patcher.allow_manual_patch allows it (PatchFailed "Manual patching is disabled"
// otherwise); without one it runs the whole patch process. The path is used as given.
CoreResult<void> run_headless(Config config, std::optional<std::filesystem::path> manual_patch);

// The headless run's progress function: (patch index from 0, pending patches, bytes
// downloaded, bytes total). Its one line is below the fixed log level.
void headless_progress_callback(std::uint64_t index, std::uint64_t count, std::uint64_t downloaded,
                                std::uint64_t total);

}  // namespace zelk::core
