#pragma once

#include <filesystem>
#include <memory>

#include "core/config/config.h"
#include "core/core_error.h"
#include "core/http/http_client.h"

namespace zelk::core {

// Where one operation learns which patches are pending: its configuration copy (the patch
// list's addresses and signing key), the client of the patch list and signature requests,
// and the path of the applied record, which holds the patches already applied.
struct PatchListSource {
    Config config;
    std::filesystem::path applied_record_path;
    std::shared_ptr<HttpClient> client;

    // Builds the client, takes the game folder and creates its .patch_cache folder (and any
    // missing folder above it). Fails with Network or Io.
    static CoreResult<PatchListSource> create(Config config);
};

}  // namespace zelk::core
