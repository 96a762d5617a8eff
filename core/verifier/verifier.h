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

// Downloads the manifest named by the first mirror, checks its detached signature, and
// checks the files it lists (GRF archives left out) under the game folder, only reading.
// Fails with Io (no executable folder), Network (no response, body not received),
// DownloadFailed (status outside 2xx, or not a manifest), or the signature check's
// InvalidConfig or SignatureInvalid; a manifest is never used unsigned.
CoreResult<VerificationResult> verify_installation(Config config);

// Reads the verified manifest bytes and checks the files it lists under the game folder.
// Fails with DownloadFailed "Manifest is not valid JSON: {}" when the bytes are not a
// manifest; per-file problems only shape the result.
CoreResult<VerificationResult> check_manifest_document(const std::filesystem::path& folder,
                                                       std::span<const std::uint8_t> document);

}  // namespace zelk::core
