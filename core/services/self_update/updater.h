#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/config/config.h"
#include "core/core_error.h"
#include "core/http/http_client.h"
#include "core/services/self_update/release_update.h"
#include "core/services/self_update/version_info.h"

namespace zelk::core {

// From connecting until the end of the update-check document's body, as long as the news
// feed is given: a server that drips its answer must not keep the check going for good. The
// release download has no such limit (a large archive on a slow line is honest); only the
// stall guard of update_client_options() ends it.
inline constexpr std::chrono::milliseconds update_check_time_limit{10'000};

// The state of one update check or update: a private copy of the configuration, where the
// releases are found, and the one HTTP client of the check and the update. Each command
// builds its own and drops it.
class Updater {
public:
    // Production looks for releases at the public API and gives the check
    // update_check_time_limit; tests pass a server and a limit of their own. Fails with a
    // Network error when the HTTP client cannot be built.
    static CoreResult<Updater> create(Config config, std::string releases_api_base = std::string(releases_api),
                                      std::chrono::milliseconds check_time_limit = update_check_time_limit);

    const Config& config() const { return config_; }
    const std::string& releases_api_base() const { return releases_api_base_; }
    std::chrono::milliseconds check_time_limit() const { return check_time_limit_; }
    HttpClient& client() const { return *client_; }

private:
    Updater(Config config, std::string releases_api_base, std::chrono::milliseconds check_time_limit,
            std::shared_ptr<HttpClient> client)
        : config_(std::move(config)),
          releases_api_base_(std::move(releases_api_base)),
          check_time_limit_(check_time_limit),
          client_(std::move(client)) {}
    Config config_;
    std::string releases_api_base_;
    std::chrono::milliseconds check_time_limit_;
    std::shared_ptr<HttpClient> client_;
};

// The newer version's document, or nullopt when updates are switched off (no request then)
// or the program is current. Fails with InvalidConfig without an updater section, Network
// when the document cannot be fetched or read within the updater's check time limit, UpdateFailed for a status outside 2xx or a
// version that is not semantic.
CoreResult<std::optional<VersionInfo>> check_for_update(const Updater& updater);

// Replaces the running program with the latest release of the configured repository, given
// the newer version's document that check_for_update found with the same updater. Success
// also when the release turns out to be no newer. Fails with UpdateFailed without a
// repository or when the self-updater reports an error (its text unchanged).
CoreResult<void> perform_self_update(const Updater& updater, const VersionInfo& found);

// The check and, when it finds a newer version, the update with what it found: one request
// for the document, one for the release. Fails as either does.
CoreResult<void> check_and_update(const Updater& updater);

}  // namespace zelk::core
