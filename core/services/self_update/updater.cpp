#include "core/services/self_update/updater.h"

#include <exception>
#include <future>

#include <fmt/format.h>

#include "base/http_status.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "core/http/user_agent.h"
#include "core/services/self_update/release_update.h"
#include "core/services/self_update/version.h"

namespace zelk::core {
namespace {

constexpr std::string_view log_target = log::targets::updater;

// The document holds four short members; a body far beyond that is not one.
constexpr std::uint64_t max_check_document = 1024 * 1024;
// The check and the download have no time limit; only a transfer that stalls ends.
constexpr std::chrono::seconds stall_period{60};

}  // namespace

CoreResult<Updater> Updater::create(Config config) {
    HttpClientOptions options = with_user_agent({});
    options.total_timeout = std::chrono::milliseconds{0};
    options.stall_period = stall_period;
    auto client = HttpClient::create(std::move(options));
    if (!client) return tl::unexpected(CoreError(std::move(client.error())));
    return Updater(std::move(config), std::move(*client));
}

CoreResult<std::optional<VersionInfo>> check_for_update(const Updater& updater) {
    const auto& section = updater.config().updater;
    if (!section) return tl::unexpected(CoreError::invalid_config("Updater not configured"));
    if (!section->enabled) return std::optional<VersionInfo>{};
    log::info(log_target, "Checking for updates at: {}", section->check_url);

    // The body goes to the JSON reader as the bytes that arrived: JSON is UTF-8, and a byte
    // that is not must fail the read rather than become a replacement character.
    auto response = updater.client().get_bytes(section->check_url, max_check_document);
    if (!response) return tl::unexpected(CoreError(std::move(response.error())));
    if (!response->head.is_success()) {
        return tl::unexpected(CoreError::update_failed(
            fmt::format("Failed to check for updates: HTTP {}", status_text(response->head.status))));
    }
    auto info = parse_version_info(
        std::string_view(reinterpret_cast<const char*>(response->body.data()), response->body.size()));
    if (!info) {
        return tl::unexpected(CoreError(HttpError{HttpError::Kind::Body,
                                                  fmt::format("error decoding response body: {}", info.error()),
                                                  {info.error()}}));
    }
    auto remote = parse_version(info->version);
    if (!remote) return tl::unexpected(std::move(remote.error()));
    auto current = parse_version(program_version);
    if (!current) return tl::unexpected(std::move(current.error()));
    if (compare_versions(*remote, *current) == std::strong_ordering::greater) {
        log::info(log_target, "Update available: {} -> {}", program_version, info->version);
        return std::optional<VersionInfo>(std::move(*info));
    }
    log::info(log_target, "Already up to date (running {})", program_version);
    return std::optional<VersionInfo>{};
}

CoreResult<void> perform_self_update(const Updater& updater) {
    auto found = check_for_update(updater);
    if (!found) return tl::unexpected(std::move(found.error()));
    if (!*found) return {};
    log::info(log_target, "Downloading update from: {}", (*found)->download_url);

    const auto& repository = updater.config().updater->github_repo;
    if (!repository) {
        return tl::unexpected(CoreError::update_failed("No GitHub repository configured to update from"));
    }
    // The self-updater's network, file and console work blocks: it runs on a thread of its
    // own, and a failure that escapes it is reported like a task that did not complete.
    tl::expected<UpdateOutcome, std::string> outcome;
    try {
        outcome = std::async(std::launch::async, [owner = repository->owner, name = repository->name,
                                                  bin_name = repository->bin_name] {
                      return run_github_update(owner, name, bin_name, std::string(program_version));
                  }).get();
    } catch (const std::exception& error) {
        return tl::unexpected(CoreError::update_failed(fmt::format("Updater task join error: {}", error.what())));
    }
    if (!outcome) return tl::unexpected(CoreError::update_failed(std::move(outcome.error())));
    log::info(log_target, "Update completed: {}", outcome->to_string());
    return {};
}

}  // namespace zelk::core
