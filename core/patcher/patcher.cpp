/*
 * Finds the game client's folder and prepares the record path and HTTP client that depend on it.
 * Patcher::create reads the configuration through base_directory before moving it into the result.
 */
#include "core/patcher/patcher.h"

#include "base/utf8_path.h"

#include "base/result.h"
#include "core/http/user_agent.h"
#include "platform/exe_path.h"

namespace zelk::core {

CoreResult<std::filesystem::path> base_directory(const Config& config) {
    // Presence decides, not content: an empty text gives an empty path, and joining the cache
    // folder to it yields a path relative to the current folder.
    if (config.app.game_directory) return path_from_utf8(*config.app.game_directory);
    return ZELK_TRY(platform::exe_dir());
}

CoreResult<Patcher> Patcher::create(Config config) {
    HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(30);
    options.total_timeout = std::chrono::seconds(300);
    options.tcp_keepalive = std::chrono::seconds(60);
    options.idle_timeout = std::chrono::seconds(90);
    options.max_idle_connections = 10;
    auto client = ZELK_TRY(HttpClient::create(with_user_agent(options)));

    const std::filesystem::path base = ZELK_TRY(base_directory(config));
    std::filesystem::path record = base / cache_folder / "applied_patches.txt";
    std::error_code error;
    // Creates the folder but not the record file in it.
    std::filesystem::create_directories(record.parent_path(), error);
    if (error) return tl::unexpected(IoError::from_errno(error.value()));
    return Patcher{std::move(config), std::move(record), std::move(client)};
}

}  // namespace zelk::core
