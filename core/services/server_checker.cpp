#include "core/services/server_checker.h"

#include <algorithm>
#include <future>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/text/whitespace.h"
#include "core/http/body_collector.h"
#include "core/json/json_document.h"

namespace zelk::core {

namespace {

constexpr std::string_view log_target = log::targets::server_checker;

// A status document is a few hundred bytes; the cap keeps a hostile or broken server from
// filling the memory.
constexpr std::uint64_t max_status_document = 1024 * 1024;

// In order of preference: {"online": 5, "players": 3} gives 3, wherever the keys stand in the
// document.
constexpr std::string_view count_keys[] = {"players", "accounts", "online"};

}  // namespace

bool check_server(const std::string& host, std::uint16_t port, const ServerCheckOptions& options) {
    const std::string address_text = fmt::format("{}:{}", host, port);
    log::debug(log_target, "Checking connection to {}", address_text);
    std::optional<SocketAddress> address = platform::literal_address(host, port);
    if (!address) {
        auto resolved = options.resolver(host, port);
        if (!resolved) {
            log::warn(log_target, "DNS lookup failed for {}: {}", address_text, resolved.error());
            return false;
        }
        if (resolved->empty()) {
            log::warn(log_target, "No addresses resolved for {}", address_text);
            return false;
        }
        // Only the first address is tried, even when a later one would answer.
        address = resolved->front();
    }
    const platform::ConnectAttempt attempt = platform::connect_before(*address, std::chrono::steady_clock::now() + options.connect_timeout);
    if (attempt.connected) {
        log::debug(log_target, "Successfully connected to {}", address_text);
        return true;
    }
    if (attempt.error) {
        log::warn(log_target, "Failed to connect to {}: {}", address_text, attempt.error->to_string());
    } else {
        log::warn(log_target, "Timeout connecting to {}", address_text);
    }
    return false;
}

tl::expected<nlohmann::json, std::string> read_status_document(std::string_view text) {
    return parse_json_document(text, DuplicateKeys::KeepLast, {}, "data");
}

std::optional<std::uint32_t> find_player_count(const nlohmann::json& value) {
    // A loop, not a descent per level: the document comes from a server, and a deep chain of
    // "data" objects must not exhaust the stack.
    const nlohmann::json* level = &value;
    // Ends when a level is not an object or has no "data". For {"data": {"data": {"players": 7}}}
    // the first two rounds find no count and step inward, and the third returns 7.
    while (level->is_object()) {
        for (std::string_view key : count_keys) {
            auto found = level->find(key);
            if (found == level->end()) continue;
            // A key whose value is no usable count, such as a text or a negative number, is passed
            // over and the next key is tried. A count too large for the result is capped:
            // 5000000000 becomes 4294967295.
            if (std::optional<std::uint64_t> count = non_negative_integer(*found))
                return static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(*count, std::numeric_limits<std::uint32_t>::max()));
        }
        auto data = level->find("data");
        if (data == level->end()) return std::nullopt;
        level = &*data;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> fetch_player_count(const std::optional<std::string>& url,
                                                const ServerCheckOptions& options) {
    if (!url || text::trim_white_space(*url).empty()) return std::nullopt;
    // The status is not judged: an error page that carries the document still counts.
    auto response = fetch_whole_body(*url, options.status_timeout, max_status_document);
    if (!response) {
        const FetchError& failure = response.error();
        if (failure.stage == FetchStage::Request)
            log::warn(log_target, "Server status {} did not answer: {}", *url, failure.error.message);
        if (failure.stage == FetchStage::Body)
            log::warn(log_target, "Server status {} is not JSON: {}", *url, failure.error.message);
        return std::nullopt;
    }
    const std::string_view body(reinterpret_cast<const char*>(response->body.data()), response->body.size());
    auto document = read_status_document(body);
    if (!document) {
        log::warn(log_target, "Server status {} is not JSON: {}", *url, document.error());
        return std::nullopt;
    }
    std::optional<std::uint32_t> count = find_player_count(*document);
    if (!count) log::warn(log_target, "Server status {} has no players / accounts / online count", *url);
    return count;
}

CoreResult<ServerStatus> check_servers(const Config& config, const ServerCheckOptions& options) {
    if (!config.server) return tl::unexpected(CoreError::invalid_config("Server configuration not found"));
    const ServerConfig& servers = *config.server;
    // Host and port are copied into the task, while the options are held by reference. That
    // reference stays valid because a future from std::async waits for its task when destroyed, so
    // this function cannot return, even by an exception, with a check still running.
    auto check = [&](const std::string& host, std::uint16_t port) {
        // The async policy forces a thread of its own; a deferred task would start only at get,
        // and the checks would run one after another.
        return std::async(std::launch::async, [&options, host, port] { return check_server(host, port, options); });
    };
    auto login = check(servers.login_server_ip, servers.login_server_port);
    auto character = check(servers.char_server_ip, servers.char_server_port);
    auto map = check(servers.map_server_ip, servers.map_server_port);
    // Runs here while the three checks are under way, so it must stay between starting them and
    // collecting their results.
    std::optional<std::uint32_t> players = fetch_player_count(config.ui.server_status_url, options);
    return ServerStatus{login.get(), character.get(), map.get(), players};
}

}  // namespace zelk::core
