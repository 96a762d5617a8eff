#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/config/config.h"
#include "core/core_error.h"
#include "core/verifier/file_check.h"

namespace zelk::core {

// The base address that stands in for a mirror when none is configured; it cannot resolve,
// so a run without mirrors fails at its first request.
inline constexpr std::string_view placeholder_mirror_url = "https://patch.example.invalid";

// "{url}/manifest.json" for the first mirror in configuration order (not by priority), its
// url exactly as written; the placeholder stands in when there is no mirror.
std::string manifest_url(const PatcherConfig& patcher);

// The folder whose files the manifest lists: game_directory exactly as configured (an
// empty text means the current folder), else the executable's folder, whose lookup error
// is returned as it is.
CoreResult<std::filesystem::path> game_folder(const AppConfig& app);

// Reads the verified manifest bytes and checks the files it lists under the game folder.
// Fails with DownloadFailed "Manifest is not valid JSON: {}" when the bytes are not a
// manifest; per-file problems only shape the result.
CoreResult<VerificationResult> check_manifest_document(const std::filesystem::path& folder,
                                                       std::span<const std::uint8_t> document);

}  // namespace zelk::core
