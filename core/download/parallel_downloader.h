#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/log_targets.h"
#include "core/config/config.h"
#include "core/core_error.h"
#include "core/download/progress_cell.h"
#include "core/download/remote_file_info.h"
#include "core/http/http_client.h"

namespace zelk::core {

// The idle connections that a patch run's two clients keep for reuse: the downloader's and
// the patch list's (core/patcher/patch_list_source.h).
inline constexpr std::size_t download_idle_connections = 4;
inline constexpr std::size_t patch_list_idle_connections = 10;

// The settings of a patch run's HTTP clients: user agent "Zelk-Patcher/1.0" and otherwise
// the client's own defaults (30 s to connect, 300 s per whole request, keep-alive probes
// every 60 s, idle connections closed after 90 s, at most 10 redirects in a row), with
// `max_idle_connections` idle connections kept.
HttpClientOptions patch_run_client_options(std::size_t max_idle_connections);

// The downloader of one patch run: a copy of the configuration, one HTTP client shared by
// every request (so connections are reused), and four chunk requests in flight at most.
// Shared read-only: several downloads may run on one downloader at once.
class ParallelDownloader {
public:
    // Fails with Network when the HTTP client cannot be built.
    static CoreResult<ParallelDownloader> create(Config config);
    // The same with other client settings (tests shorten the time limits).
    static CoreResult<ParallelDownloader> create(Config config, HttpClientOptions client_options);

    const Config& config() const { return config_; }
    const std::shared_ptr<HttpClient>& client() const { return client_; }
    std::size_t max_concurrent_chunks() const { return max_concurrent_chunks_; }

    // Fetches `file_name` from the configured mirrors, lowest priority first, into
    // `destination`, creating its missing folders; the name is escaped as one segment of each
    // mirror's address. With a `listed_size` a mirror whose HEAD gives another length fails
    // before anything is fetched from it. Returns the destination. Each failed
    // mirror is logged and its partial files removed before the next is tried; the error of
    // the last mirror tried is returned. Fails with InvalidConfig "No mirrors configured"
    // for an empty list and DownloadFailed "All mirrors failed" when every URL is empty.
    CoreResult<std::filesystem::path> download_with_mirrors(const std::string& file_name,
                                                            const std::filesystem::path& destination,
                                                            ProgressCallback progress,
                                                            std::optional<std::uint64_t> listed_size = std::nullopt) const;

    // HEAD for `url` with this downloader's client (see probe_remote_file).
    CoreResult<RemoteFileInfo> probe_remote_file(const std::string& url) const;

    // One GET into the partial file, resumed when the mirror serves ranges and a shorter
    // partial file exists; the partial file replaces `destination` once complete and synced.
    // Fails with DownloadFailed when the status is not 2xx, a 206 starts elsewhere than asked,
    // or the body length differs from `info.size` (a longer body is cut off at once, never
    // read past `info.size`); the partial file then stays.
    CoreResult<std::filesystem::path> download_stream(const std::string& url, const std::filesystem::path& destination,
                                                      const RemoteFileInfo& info, const SharedProgressCell& cell) const;

    // Parallel ranged chunks written in place into the pre-sized partial file, each finished
    // chunk recorded in the resume journal once its bytes are on the disk; chunks already
    // recorded by an earlier run are skipped. Returns the destination, or the first chunk
    // failure with the partial file and journal left for a later resume.
    CoreResult<std::filesystem::path> download_chunked(const std::string& url,
                                                       const std::filesystem::path& destination,
                                                       const RemoteFileInfo& info,
                                                       const SharedProgressCell& cell) const;

private:
    ParallelDownloader(Config config, std::shared_ptr<HttpClient> client)
        : config_(std::move(config)), client_(std::move(client)) {}

    CoreResult<std::filesystem::path> download_from_mirror(const std::string& url,
                                                           const std::filesystem::path& destination,
                                                           std::optional<std::uint64_t> listed_size,
                                                           const SharedProgressCell& cell) const;

    Config config_;
    std::shared_ptr<HttpClient> client_;
    std::size_t max_concurrent_chunks_ = 4;
};

// The log target of every download line.
inline constexpr std::string_view download_log_target = log::targets::parallel_downloader;

// A path in double quotes with backslashes and quotes escaped, as the completion lines show it.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace zelk::core
