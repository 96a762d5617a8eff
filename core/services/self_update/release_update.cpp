#include "core/services/self_update/release_update.h"

#include <iostream>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/http_status.h"
#include "base/log.h"
#include "core/services/self_update/release_install.h"
#include "core/services/self_update/version.h"
#include "platform/exe_path.h"
#include "platform/release_target.h"
#include "platform/work_file.h"

namespace zelk::core {
namespace {

// A latest-release document lists every asset with its links; this is far above any real one.
constexpr std::uint64_t max_release_document = 8 * 1024 * 1024;
// Less than a byte a second for a minute is a dead transfer, however long it has run.
constexpr std::chrono::seconds stall_period{60};

std::mutex update_mutex;
std::mutex api_override_mutex;
std::optional<std::string> api_override;

std::string releases_api_base() {
    std::lock_guard lock(api_override_mutex);
    return api_override ? *api_override : std::string(releases_api);
}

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

tl::expected<std::shared_ptr<HttpClient>, std::string> updater_client(const ReleaseEnvironment& environment,
                                                                      std::string_view current_version) {
    HttpClientOptions options;
    // The releases API refuses requests without a User-Agent.
    options.user_agent = fmt::format("zelk-patcher-updater/{}", current_version);
    options.total_timeout = std::chrono::milliseconds{0};
    options.stall_period = stall_period;
    options.keep_https_on_redirect = true;
    options.certificate_authorities = environment.certificate_authorities;
    auto client = HttpClient::create(std::move(options));
    if (!client) return tl::unexpected(client.error().to_string());
    return std::move(*client);
}

// One status line. Tags, asset names and addresses come from the release server: their
// control characters are written as escapes, as log lines write them, so that they cannot
// move the cursor or forge lines on the terminal.
template <typename... Args>
void status(std::ostream& out, fmt::format_string<Args...> format, Args&&... args) {
    out << log::escape_control(fmt::format(format, std::forward<Args>(args)...)) << '\n';
}

tl::expected<UpdateOutcome, std::string> update_locked(const ReleaseEnvironment& environment,
                                                       const ReleaseSource& source) {
    std::ostream& out = environment.output;
    auto current = parse_version(source.current_version);
    if (!current) return tl::unexpected(current.error().text());
    auto client = updater_client(environment, source.current_version);
    if (!client) return tl::unexpected(client.error());

    status(out, "Looking for the latest release of {}/{} for {}", source.owner, source.name, environment.target);
    auto release = fetch_latest_release(**client, environment.api_base, source);
    if (!release) return tl::unexpected(release.error());
    auto latest = parse_version(release->tag);
    if (!latest) return tl::unexpected(latest.error().text());
    status(out, "Running version {}, latest release {}", source.current_version, release->tag);
    if (compare_versions(*latest, *current) != std::strong_ordering::greater) {
        status(out, "Already up to date");
        return UpdateOutcome{UpdateOutcome::Kind::UpToDate, source.current_version};
    }

    auto asset = choose_asset(*release, environment.target);
    if (!asset) {
        return tl::unexpected(fmt::format("Release {} has no asset for {}", release->tag, environment.target));
    }
    // An https API that lists a plain-http asset would hand the program over an unprotected link.
    if (is_https(environment.api_base) && !is_https(asset->url)) {
        return tl::unexpected(fmt::format("Refusing asset {}: its address is not https", asset->name));
    }
    status(out, "Release asset {} ({} bytes)", asset->name, asset->size);
    // Nobody to answer (the window has no console) counts as the yes that end of input is.
    if (environment.input) {
        out << log::escape_control(
            fmt::format("Replace {} with release {}? [Y/n] ", environment.executable.string(), release->tag));
        out.flush();
        if (!read_confirmation(*environment.input)) return tl::unexpected(std::string("Update aborted"));
    }

    const std::string name = executable_name(source.bin_name);
    // Both work files are removed when the update ends, however it ends; a killed update's
    // are removed by the next writer beside the program or at start-up.
    auto download = platform::WorkFile::create(environment.executable);
    if (!download) return tl::unexpected(fmt::format("Failed to download {}: {}", asset->name, download.error().to_string()));
    status(out, "Downloading {}", asset->name);
    auto downloaded = download_asset(**client, *asset, *download);
    if (!downloaded) return tl::unexpected(downloaded.error());

    status(out, "Unpacking {}", name);
    auto new_program = extract_executable(download->path(), asset_packing(asset->name), name, environment.executable);
    if (!new_program) return tl::unexpected(new_program.error());

    status(out, "Replacing {}", environment.executable.string());
    auto replaced = replace_executable(*new_program, environment.executable);
    if (!replaced) return tl::unexpected(replaced.error());

    std::string version = release->tag;
    while (version.starts_with('v')) version.erase(0, 1);
    status(out, "Updated to {}", version);
    return UpdateOutcome{UpdateOutcome::Kind::Updated, std::move(version)};
}

}  // namespace

std::string UpdateOutcome::to_string() const {
    return fmt::format("{}(\"{}\")", kind == Kind::Updated ? "Updated" : "UpToDate", version);
}

tl::expected<Release, std::string> parse_release(std::string_view document) {
    using nlohmann::json;
    json value;
    try {
        value = json::parse(document.begin(), document.end());
    } catch (const json::exception& error) {
        return tl::unexpected(fmt::format("The release document is not JSON: {}", error.what()));
    }
    const auto fault = [](std::string_view what) {
        return tl::unexpected(fmt::format("The release document has no valid {}", what));
    };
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

tl::expected<Release, std::string> fetch_latest_release(HttpClient& client, std::string_view api_base,
                                                        const ReleaseSource& source) {
    for (const std::string* part : {&source.owner, &source.name}) {
        if (!is_repository_part(*part)) return tl::unexpected(fmt::format("Invalid repository name '{}'", *part));
    }
    const std::string url = fmt::format("{}/repos/{}/{}/releases/latest", api_base, source.owner, source.name);
    auto response = client.get_bytes(url, {"Accept: application/vnd.github+json"}, max_release_document);
    if (!response) {
        return tl::unexpected(fmt::format("Failed to ask for the latest release: {}", response.error().to_string()));
    }
    if (!response->head.is_success()) {
        return tl::unexpected(
            fmt::format("The releases API answered HTTP {} for {}", status_text(response->head.status), url));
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

tl::expected<void, std::string> download_asset(HttpClient& client, const ReleaseAsset& asset,
                                               platform::WorkFile& destination) {
    std::uint64_t received = 0;
    std::optional<std::string> fault;
    BodyReceiver receiver{
        [&](const HttpResponseHead& head) {
            if (head.is_success()) return true;
            fault = fmt::format("Download of {} answered HTTP {}", asset.name, status_text(head.status));
            return false;
        },
        [&](std::span<const std::uint8_t> piece) {
            received += piece.size();
            if (received > asset.size) {
                fault = fmt::format("Download of {} is longer than the {} bytes the release lists", asset.name, asset.size);
                return false;
            }
            if (auto written = destination.append(piece); !written) {
                fault = written.error().to_string();
                return false;
            }
            return true;
        },
    };
    auto head = client.get(asset.url, {"Accept: application/octet-stream"}, receiver);
    if (!head) return tl::unexpected(fmt::format("Failed to download {}: {}", asset.name, head.error().to_string()));
    if (fault) return tl::unexpected(std::move(*fault));
    if (received != asset.size) {
        return tl::unexpected(fmt::format("Download of {} has {} bytes, the release lists {}", asset.name, received, asset.size));
    }
    return {};
}

std::string executable_name(std::string_view bin_name) {
    const std::string_view suffix = platform::executable_suffix();
    if (bin_name.ends_with(suffix)) return std::string(bin_name);
    return fmt::format("{}{}", bin_name, suffix);
}

tl::expected<UpdateOutcome, std::string> run_release_update(const ReleaseEnvironment& environment,
                                                            const ReleaseSource& source) {
    std::lock_guard lock(update_mutex);
    auto outcome = update_locked(environment, source);
    // Error texts quote the release server too (a tag that is no version, an asset name).
    if (!outcome) return tl::unexpected(log::escape_control(outcome.error()));
    return outcome;
}

tl::expected<UpdateOutcome, std::string> run_github_update(const std::string& owner, const std::string& name,
                                                           const std::string& bin_name,
                                                           const std::string& current_version) {
    auto executable = platform::exe_path();
    if (!executable) {
        return tl::unexpected(fmt::format("Failed to find the running program: {}", executable.error().to_string()));
    }
    // Only the window updates the program, and it has no console to ask on.
    const ReleaseEnvironment environment{releases_api_base(), std::string(platform::release_target()), *executable,
                                         nullptr, std::cout, std::nullopt};
    return run_release_update(environment, ReleaseSource{owner, name, bin_name, current_version});
}

void set_releases_api_for_testing(std::optional<std::string> api_base) {
    std::lock_guard lock(api_override_mutex);
    api_override = std::move(api_base);
}

}  // namespace zelk::core
