#include "core/services/self_update/updater.h"

#include <exception>

#include <fmt/format.h>

#include "base/http_status.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "core/services/self_update/version.h"

namespace zelk::core {
namespace {

constexpr std::string_view log_target = log::targets::updater;

// The document holds four short members; a body far beyond that is not one.
constexpr std::uint64_t max_check_document = 1024 * 1024;

}  // namespace

CoreResult<Updater> Updater::create(Config config, std::string releases_api_base,
                                    std::chrono::milliseconds check_time_limit) {
    auto client = HttpClient::create(update_client_options());
    if (!client) return tl::unexpected(CoreError(std::move(client.error())));
    return Updater(std::move(config), std::move(releases_api_base), check_time_limit, std::move(*client));
}

CoreResult<std::optional<VersionInfo>> check_for_update(const Updater& updater) {
    const auto& section = updater.config().updater;
    if (!section) return tl::unexpected(CoreError::invalid_config("Updater not configured"));
    if (!section->enabled) return std::optional<VersionInfo>{};
    log::info(log_target, "Checking for updates at: {}", section->check_url);

    // The body goes to the JSON reader as the bytes that arrived: JSON is UTF-8, and a byte
    // that is not must fail the read rather than become a replacement character.
    GetRequest request{section->check_url, {}};
    request.total_timeout = updater.check_time_limit();
    auto response = updater.client().get_bytes(request, max_check_document);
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

CoreResult<void> perform_self_update(const Updater& updater, const VersionInfo& found) {
    log::info(log_target, "Downloading update from: {}", found.download_url);

    const auto& section = updater.config().updater;
    if (!section || !section->github_repo) {
        return tl::unexpected(CoreError::update_failed("No GitHub repository configured to update from"));
    }
    const GithubRepo& repository = *section->github_repo;
    // Commands run on a worker thread of their own, so the blocking update runs right here. A
    // failure that escapes it is still reported, as a task that did not complete, instead of
    // ending the program.
    CoreResult<UpdateOutcome> outcome;
    try {
        outcome = run_github_update(updater.client(), updater.releases_api_base(),
                                    ReleaseSource{repository.owner, repository.name, repository.bin_name,
                                                  std::string(program_version)});
    } catch (const std::exception& error) {
        return tl::unexpected(CoreError::update_failed(fmt::format("Updater task join error: {}", error.what())));
    }
    if (!outcome) return tl::unexpected(std::move(outcome.error()));
    log::info(log_target, "Update completed: {}", outcome->to_string());
    return {};
}

CoreResult<void> check_and_update(const Updater& updater) {
    auto found = check_for_update(updater);
    if (!found) return tl::unexpected(std::move(found.error()));
    if (!*found) return {};
    return perform_self_update(updater, **found);
}

}  // namespace zelk::core
