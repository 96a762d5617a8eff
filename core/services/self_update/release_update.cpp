#include "core/services/self_update/release_update.h"

#include <iostream>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/http_status.h"
#include "base/log.h"
#include "core/http/user_agent.h"
#include "core/json/json_document.h"
#include "core/services/self_update/release_install.h"
#include "core/services/self_update/update_failure.h"
#include "core/services/self_update/version.h"
#include "platform/exe_path.h"
#include "platform/folder_lock.h"
#include "platform/release_target.h"
#include "platform/work_file.h"

namespace zelk::core {
namespace {

// A latest-release document lists every asset with its links; this is far above any real one.
constexpr std::uint64_t max_release_document = 8 * 1024 * 1024;
// The check and the download have no time limit: less than a byte a second for a minute is
// a dead transfer, however long it has run.
constexpr std::chrono::seconds stall_period{60};

std::mutex update_mutex;

// Owner and repository go into the request path: only the characters the hosting service
// allows in them, so that a configured value cannot point the request elsewhere.
bool is_repository_part(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '_' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

bool is_https(std::string_view url) { return url.starts_with("https://"); }

// A request to the releases API or to the address an asset sends it to. The API refuses
// requests without a User-Agent; these name the updater. A release found over https is
// never fetched over plain http, also not by way of a redirect.
GetRequest release_request(std::string url, std::string_view accept, std::string_view current_version) {
    return GetRequest{std::move(url),
                      {fmt::format("Accept: {}", accept), fmt::format("User-Agent: zelk-patcher-updater/{}", current_version)},
                      true};
}

// One status line. Tags, asset names and addresses come from the release server: their
// control characters are written as escapes, as log lines write them, so that they cannot
// move the cursor or forge lines on the terminal.
template <typename... Args>
void status(std::ostream& out, fmt::format_string<Args...> format, Args&&... args) {
    out << log::escape_control(fmt::format(format, std::forward<Args>(args)...)) << '\n';
}

CoreResult<UpdateOutcome> update_locked(HttpClient& client, const ReleaseEnvironment& environment,
                                        const ReleaseSource& source) {
    std::ostream& out = environment.output;
    auto current = parse_version(source.current_version);
    if (!current) return tl::unexpected(std::move(current.error()));

    // Two programs of one folder updating at once (two windows) would each keep "the old
    // program" as <program>.old: the second one's is the first one's new program, and the
    // original would be lost. The hold lasts until the update returns, however it ends; the
    // system drops it for a killed one.
    const std::filesystem::path folder =
        environment.executable.has_parent_path() ? environment.executable.parent_path() : std::filesystem::path(".");
    auto held = platform::FolderLock::try_take(folder, update_lock_name);
    // The lock's own error names its file and step.
    if (!held) return update_failure("{}", held.error().to_string());
    if (!*held) {
        return update_failure("An update of {} is in progress elsewhere; this one changed nothing",
                              environment.executable.string());
    }

    status(out, "Looking for the latest release of {}/{} for {}", source.owner, source.name, environment.target);
    auto release = fetch_latest_release(client, environment.api_base, source);
    if (!release) return tl::unexpected(std::move(release.error()));
    auto latest = parse_version(release->tag);
    if (!latest) return tl::unexpected(std::move(latest.error()));
    status(out, "Running version {}, latest release {}", source.current_version, release->tag);
    if (compare_versions(*latest, *current) != std::strong_ordering::greater) {
        status(out, "Already up to date");
        return UpdateOutcome{UpdateOutcome::Kind::UpToDate, source.current_version};
    }

    auto asset = choose_asset(*release, environment.target);
    if (!asset) return update_failure("Release {} has no asset for {}", release->tag, environment.target);
    // An https API that lists a plain-http asset would hand the program over an unprotected link.
    if (is_https(environment.api_base) && !is_https(asset->url)) {
        return update_failure("Refusing asset {}: its address is not https", asset->name);
    }
    status(out, "Release asset {} ({} bytes)", asset->name, asset->size);
    // Nobody to answer (the window has no console) counts as the yes that end of input is.
    if (environment.input) {
        out << log::escape_control(
            fmt::format("Replace {} with release {}? [Y/n] ", environment.executable.string(), release->tag));
        out.flush();
        if (!read_confirmation(*environment.input)) return update_failure("Update aborted");
    }

    const std::string name = executable_name(source.bin_name);
    // Both work files are removed when the update ends, however it ends; a killed update's
    // are removed by the next writer beside the program or at start-up.
    auto download = platform::WorkFile::create(environment.executable);
    if (!download) return update_failure("Failed to download {}: {}", asset->name, download.error().to_string());
    status(out, "Downloading {}", asset->name);
    auto downloaded = download_asset(client, *asset, source.current_version, *download);
    if (!downloaded) return tl::unexpected(std::move(downloaded.error()));

    status(out, "Unpacking {}", name);
    auto new_program = extract_executable(download->path(), asset_packing(asset->name), name, environment.executable);
    if (!new_program) return tl::unexpected(std::move(new_program.error()));

    status(out, "Replacing {}", environment.executable.string());
    auto replaced = replace_executable(*new_program, environment.executable);
    if (!replaced) return tl::unexpected(std::move(replaced.error()));

    std::string version = release->tag;
    while (version.starts_with('v')) version.erase(0, 1);
    status(out, "Updated to {}", version);
    return UpdateOutcome{UpdateOutcome::Kind::Updated, std::move(version)};
}

}  // namespace

std::string UpdateOutcome::to_string() const {
    return fmt::format("{}(\"{}\")", kind == Kind::Updated ? "Updated" : "UpToDate", version);
}

CoreResult<Release> parse_release(std::string_view document) {
    using nlohmann::json;
    auto parsed = parse_json_document(document, DuplicateKeys::KeepLast);
    if (!parsed) return update_failure("The release document is not JSON: {}", parsed.error());
    const json& value = *parsed;
    const auto fault = [](std::string_view what) { return update_failure("The release document has no valid {}", what); };
    if (!value.is_object()) return fault("object");
    const auto tag = value.find("tag_name");
    if (tag == value.end() || !tag->is_string()) return fault("tag_name");
    const auto assets = value.find("assets");
    if (assets == value.end() || !assets->is_array()) return fault("assets");
    Release release{tag->get<std::string>(), {}};
    for (const json& asset : *assets) {
        if (!asset.is_object()) return fault("asset");
        const auto name = asset.find("name");
        const auto url = asset.find("url");
        const auto size = asset.find("size");
        if (name == asset.end() || !name->is_string() || url == asset.end() || !url->is_string() ||
            size == asset.end() || !size->is_number_unsigned()) {
            return fault("asset");
        }
        release.assets.push_back({name->get<std::string>(), url->get<std::string>(), size->get<std::uint64_t>()});
    }
    return release;
}

CoreResult<Release> fetch_latest_release(HttpClient& client, std::string_view api_base, const ReleaseSource& source) {
    for (const std::string* part : {&source.owner, &source.name}) {
        if (!is_repository_part(*part)) return update_failure("Invalid repository name '{}'", *part);
    }
    const std::string url = fmt::format("{}/repos/{}/{}/releases/latest", api_base, source.owner, source.name);
    auto response = client.get_bytes(release_request(url, "application/vnd.github+json", source.current_version),
                                     max_release_document);
    if (!response) return update_failure("Failed to ask for the latest release: {}", response.error().to_string());
    if (!response->head.is_success()) {
        return update_failure("The releases API answered HTTP {} for {}", status_text(response->head.status), url);
    }
    return parse_release(std::string_view(reinterpret_cast<const char*>(response->body.data()), response->body.size()));
}

std::optional<ReleaseAsset> choose_asset(const Release& release, std::string_view target) {
    for (const ReleaseAsset& asset : release.assets) {
        if (asset.name.find(target) != std::string::npos) return asset;
    }
    return std::nullopt;
}

bool read_confirmation(std::istream& input) {
    std::string answer;
    if (!std::getline(input, answer)) return true;
    if (answer.ends_with('\r')) answer.pop_back();
    return answer.empty() || answer == "y" || answer == "Y";
}

CoreResult<void> download_asset(HttpClient& client, const ReleaseAsset& asset, std::string_view current_version,
                                platform::WorkFile& destination) {
    std::uint64_t received = 0;
    std::optional<CoreError> fault;
    const auto stop_with = [&](auto failure) {
        fault = std::move(failure.value());
        return false;
    };
    BodyReceiver receiver{
        [&](const HttpResponseHead& head) {
            if (head.is_success()) return true;
            return stop_with(update_failure("Download of {} answered HTTP {}", asset.name, status_text(head.status)));
        },
        [&](std::span<const std::uint8_t> piece) {
            received += piece.size();
            if (received > asset.size) {
                return stop_with(
                    update_failure("Download of {} is longer than the {} bytes the release lists", asset.name, asset.size));
            }
            if (auto written = destination.append(piece); !written) {
                return stop_with(update_failure("{}", written.error().to_string()));
            }
            return true;
        },
    };
    auto head = client.get(release_request(asset.url, "application/octet-stream", current_version), receiver);
    if (!head) return update_failure("Failed to download {}: {}", asset.name, head.error().to_string());
    if (fault) return tl::unexpected(std::move(*fault));
    if (received != asset.size) {
        return update_failure("Download of {} has {} bytes, the release lists {}", asset.name, received, asset.size);
    }
    return {};
}

std::string executable_name(std::string_view bin_name) {
    const std::string_view suffix = platform::executable_suffix();
    if (bin_name.ends_with(suffix)) return std::string(bin_name);
    return fmt::format("{}{}", bin_name, suffix);
}

HttpClientOptions update_client_options() {
    HttpClientOptions options = with_user_agent({});
    options.total_timeout = std::chrono::milliseconds{0};
    options.stall_period = stall_period;
    return options;
}

CoreResult<UpdateOutcome> run_release_update(HttpClient& client, const ReleaseEnvironment& environment,
                                             const ReleaseSource& source) {
    std::lock_guard lock(update_mutex);
    auto outcome = update_locked(client, environment, source);
    // Error texts quote the release server too (a tag that is no version, an asset name).
    if (!outcome) return tl::unexpected(CoreError::update_failed(log::escape_control(outcome.error().text())));
    return outcome;
}

CoreResult<UpdateOutcome> run_github_update(HttpClient& client, std::string_view api_base, const ReleaseSource& source) {
    auto executable = platform::exe_path();
    if (!executable) return update_failure("Failed to find the running program: {}", executable.error().to_string());
    // Only the window updates the program, and it has no console to ask on.
    const ReleaseEnvironment environment{std::string(api_base), std::string(platform::release_target()), *executable,
                                         nullptr, std::cout};
    return run_release_update(client, environment, source);
}

}  // namespace zelk::core
