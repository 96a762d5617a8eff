#pragma once

#include <filesystem>
#include <memory>

#include "core/config/config.h"
#include "core/core_error.h"
#include "core/http/http_client.h"

namespace zelk::core {

// The game client's folder: the app section's game_directory exactly as written when it
// is present (an empty text means the current folder), otherwise the executable folder.
CoreResult<std::filesystem::path> base_directory(const Config& config);

// The patch list side of one operation: its configuration copy, the applied record's
// path and the client of the patch list and signature requests.
struct Patcher {
    // The folder inside the game folder that holds the applied record.
    static constexpr const char* cache_folder = ".patch_cache";

    Config config;
    std::filesystem::path applied_record_path;
    std::shared_ptr<HttpClient> client;

    // Builds the client, takes the base directory and creates its .patch_cache folder
    // (and any missing folder above it). Fails with Network or Io.
    static CoreResult<Patcher> create(Config config);
};

}  // namespace zelk::core
