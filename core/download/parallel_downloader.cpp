/*
 * Tries the configured mirrors one after the other until one delivers the file. For each, the size
 * and range support are probed first, the size is held against the listed one, the folder is
 * created, and the download then goes the chunked or the streamed way. An error at any of these
 * steps ends that mirror's turn, and the loop removes the partial files and moves on. The HTTP
 * client and the progress cell are shared by all attempts.
 */
#include "core/download/parallel_downloader.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "base/result.h"
#include "core/download/download_constants.h"
#include "core/download/partial_files.h"
#include "core/http/url_encoding.h"
#include "core/http/user_agent.h"

namespace zelk::core {
namespace {

// The name is one segment of the address: a "#" or "?" in it must not end the path.
std::string mirror_url(std::string_view base, const std::string& file_name) {
    while (base.ends_with('/')) base.remove_suffix(1);
    // The base has lost its trailing slashes, so "files" and "files//" both give exactly one slash
    // before the name.
    return fmt::format("{}/{}", base, percent_encode_path_segment(file_name));
}

}  // namespace

HttpClientOptions patch_run_client_options(std::size_t max_idle_connections) {
    HttpClientOptions options = with_user_agent({});
    options.max_idle_connections = max_idle_connections;
    return options;
}

CoreResult<ParallelDownloader> ParallelDownloader::create(Config config) {
    return create(std::move(config), patch_run_client_options(download_idle_connections));
}

CoreResult<ParallelDownloader> ParallelDownloader::create(Config config, HttpClientOptions client_options) {
    auto client = HttpClient::create(std::move(client_options));
    if (!client) return tl::unexpected(CoreError(std::move(client.error())));
    return ParallelDownloader(std::move(config), std::move(*client));
}

CoreResult<RemoteFileInfo> ParallelDownloader::probe_remote_file(const std::string& url) const {
    // The qualifier is needed: inside the class the plain name finds this one-argument member and
    // hides the free function.
    return core::probe_remote_file(*client_, url);
}

CoreResult<std::filesystem::path> ParallelDownloader::download_with_mirrors(const std::string& file_name,
                                                                           const std::filesystem::path& destination,
                                                                           ProgressCallback progress,
                                                                           std::optional<std::uint64_t> listed_size) const {
    std::vector<MirrorConfig> mirrors = config_.patcher.mirrors;
    if (mirrors.empty()) return tl::unexpected(CoreError::invalid_config("No mirrors configured"));
    // Sorts a copy, as the configuration is const here. Mirrors of equal priority keep their
    // configured order: priorities 2, 1, 1 are tried as second, third, first.
    std::stable_sort(mirrors.begin(), mirrors.end(),
                     [](const MirrorConfig& a, const MirrorConfig& b) { return a.priority < b.priority; });
    // One cell serves every mirror, so a callback that threw during one attempt stays silent for
    // the following ones too.
    auto cell = std::make_shared<ProgressCell>(std::move(progress));

    std::optional<CoreError> last_error;
    for (const MirrorConfig& mirror : mirrors) {
        if (mirror.url.empty()) {
            log::warn(download_log_target, "Skipping mirror {} with empty URL", mirror.name);
            // Leaves `last_error` alone, so an unusable entry after a failed mirror does not hide
            // that mirror's error.
            continue;
        }
        const std::string url = mirror_url(mirror.url, file_name);
        log::info(download_log_target, "Downloading from mirror {}: {}", mirror.name, url);
        auto delivered = download_from_mirror(url, destination, listed_size, cell);
        if (delivered) {
            log::info(download_log_target, "Mirror {} delivered {}", mirror.name, file_name);
            return delivered;
        }
        log::warn(download_log_target, "Mirror {} failed for {}: {}", mirror.name, file_name,
                  delivered.error().to_string());
        // The partial files' names depend on the destination alone, so the next mirror would
        // otherwise find the bytes and journal of this one.
        cleanup_partial_files(destination);
        last_error = std::move(delivered.error());
    }
    if (last_error) return tl::unexpected(std::move(*last_error));
    return tl::unexpected(CoreError::download_failed("All mirrors failed"));
}

CoreResult<std::filesystem::path> ParallelDownloader::download_from_mirror(const std::string& url,
                                                                          const std::filesystem::path& destination,
                                                                          std::optional<std::uint64_t> listed_size,
                                                                          const SharedProgressCell& cell) const {
    const RemoteFileInfo info = ZELK_TRY(probe_remote_file(url));
    // The signed list's size is the file's; a mirror that claims another is not asked for a
    // byte of it, so no mirror decides how much is fetched or set aside on the disk.
    if (listed_size && info.size != *listed_size) {
        return tl::unexpected(CoreError::download_failed(
            fmt::format("Size mismatch: the mirror has {} bytes, the patch list says {}", info.size, *listed_size)));
    }
    if (destination.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(destination.parent_path(), error);
        // The error code is what counts, not the return value: create_directories also returns
        // false when the folder already exists.
        if (error) return tl::unexpected(CoreError(IoError::from_errno(error.value())));
    }
    // Both conditions are needed. A file of exactly 2097152 bytes is fetched in chunks when ranges
    // are served; one byte less is streamed.
    if (info.accepts_ranges && info.size >= CHUNK_SIZE) return download_chunked(url, destination, info, cell);
    log::debug(download_log_target, "Streaming {} ({} bytes, range support: {})", url, info.size, info.accepts_ranges);
    return download_stream(url, destination, info, cell);
}

std::string quoted_path(const std::filesystem::path& path) {
    std::string quoted = "\"";
    for (char c : path.string()) {
        // The escape goes in front of the character itself, so a\b becomes "a\\b" with the outer
        // quotes.
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace zelk::core
