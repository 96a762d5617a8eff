#pragma once

#include <memory>
#include <optional>

#include "core/config/config.h"
#include "core/core_error.h"
#include "core/http/http_client.h"
#include "core/services/self_update/version_info.h"

namespace zelk::core {

// The state of one update check or update: a private copy of the configuration and the
// client of the update-check document. Each command builds its own and drops it.
class Updater {
public:
    // Fails with a Network error when the HTTP client cannot be built.
    static CoreResult<Updater> create(Config config);

    const Config& config() const { return config_; }
    HttpClient& client() const { return *client_; }

private:
    Updater(Config config, std::shared_ptr<HttpClient> client)
        : config_(std::move(config)), client_(std::move(client)) {}
    Config config_;
    std::shared_ptr<HttpClient> client_;
};

// The newer version's document, or nullopt when updates are switched off (no request then)
// or the program is current. Fails with InvalidConfig without an updater section, Network
// when the document cannot be fetched or read, UpdateFailed for a status outside 2xx or a
// version that is not semantic.
CoreResult<std::optional<VersionInfo>> check_for_update(const Updater& updater);

// Checks again and, when a newer version exists, replaces the running program with the
// latest release of the configured repository. Success also when nothing was newer. Fails
// as the check does, and with UpdateFailed without a repository or when the self-updater
// reports an error (its text unchanged).
CoreResult<void> perform_self_update(const Updater& updater);

}  // namespace zelk::core
