/*
 * Finds out which of the login, character and map servers accept a TCP connection and how many
 * players a status address reports. check_servers starts one thread per server and fetches the
 * player count on its own thread, then waits for all of them, so the slowest check sets the total
 * time. Each server check turns the host into an address, directly or through the resolver in the
 * options, and races a connect against a deadline. An unreachable server or unusable status
 * document is logged and becomes false or an absent count; only a missing server configuration is
 * an error.
 */
#include "core/services/server_checker.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/text/whitespace.h"
#include "core/http/body_collector.h"
#include "core/services/json_document.h"

namespace zelk::core {

namespace {

constexpr std::string_view log_target = log::targets::server_checker;

// A status document is a few hundred bytes; the cap keeps a hostile or broken server from
// filling the memory.
constexpr std::uint64_t max_status_document = 1024 * 1024;

// In order of preference: {"online": 5, "players": 3} gives 3, wherever the keys stand in the
// document.
constexpr std::string_view count_keys[] = {"players", "accounts", "online"};

// Closes the socket on every path out of the attempt.
struct SocketHandle {
    // Negative means no socket was opened, and the destructor then closes nothing.
    int descriptor = -1;
    ~SocketHandle() {
        if (descriptor >= 0) ::close(descriptor);
    }
};

// Three results: connected; not connected with an error; and not connected without one, which
// means the deadline passed. check_server words its warning by that difference.
struct ConnectAttempt {
    bool connected = false;
    // Set when the attempt failed before the deadline.
    std::optional<IoError> error;
};

// A non-blocking connect raced against the deadline; the socket is closed before returning.
ConnectAttempt connect_before(const SocketAddress& address, std::chrono::steady_clock::time_point deadline) {
    SocketHandle socket_handle{
        ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP)};
    if (socket_handle.descriptor < 0) return {false, IoError::last_os_error()};
    const auto* target = reinterpret_cast<const sockaddr*>(&address.storage);
    // A connect may finish at once, for example to a local address, and then there is nothing to
    // wait for.
    if (::connect(socket_handle.descriptor, target, address.length) == 0) return {true, std::nullopt};
    // An interrupted non-blocking connect goes on in the background, as one in progress does.
    if (errno != EINPROGRESS && errno != EINTR) return {false, IoError::last_os_error()};
    for (;;) {
        // Computed again on each round, so interrupted or early waits do not extend the deadline.
        // Rounding up matters: 0.4 ms left becomes a wait of 1 ms, where rounding down would give
        // 0 and report a timeout too soon.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) return {false, std::nullopt};
        pollfd watched{socket_handle.descriptor, POLLOUT, 0};
        // poll takes an int, so a very long timeout is cut to the largest one; the loop then waits
        // again for the rest.
        const int wait_ms = static_cast<int>(std::min<std::int64_t>(remaining.count(), std::numeric_limits<int>::max()));
        const int ready = ::poll(&watched, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return {false, IoError::last_os_error()};
        // Not yet a timeout: the check at the top of the loop decides, since this wait may have
        // been cut short of the deadline.
        if (ready == 0) continue;
        // The socket becomes writable when the connect ends, whether it succeeded or failed.
        // SO_ERROR tells which: 0 for a connection, otherwise the error number, such as
        // ECONNREFUSED.
        int failure = 0;
        socklen_t length = sizeof failure;
        if (::getsockopt(socket_handle.descriptor, SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
            return {false, IoError::last_os_error()};
        if (failure != 0) return {false, IoError::from_errno(failure)};
        return {true, std::nullopt};
    }
}

// A literal IPv4 address, or an IPv6 address in brackets, with the port; nullopt for a name.
std::optional<SocketAddress> literal_address(const std::string& host, std::uint16_t port) {
    // Zeroed first so that the fields not set below, the padding among them, hold no stray bytes.
    // inet_pton takes only the full dotted form, so "127.1" is left to the resolver.
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        return SocketAddress::from(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    sockaddr_in6 v6{};
    // The size test rules out "[]" and keeps the substring length from wrapping on shorter text.
    // "[::1]" has 5 characters, so 3 are taken from position 1, giving "::1". An IPv6 address
    // without brackets is not recognised here and goes to the resolver.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        return SocketAddress::from(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    }
    return std::nullopt;
}

}  // namespace

// The ordered type writes the keys in the order they are set here.
nlohmann::ordered_json server_status_json(const ServerStatus& status) {
    nlohmann::ordered_json answer;
    answer["login_online"] = status.login_online;
    answer["char_online"] = status.char_online;
    answer["map_online"] = status.map_online;
    // An unknown count is written as null, so the key is present either way and differs from a
    // real count of 0.
    answer["players"] = status.players ? nlohmann::ordered_json(*status.players) : nullptr;
    return answer;
}

SocketAddress SocketAddress::from(const sockaddr* address, socklen_t length) {
    SocketAddress result;
    // Capped at the size of the storage so that the copy cannot run past it; the stored length
    // always matches the bytes kept.
    result.length = std::min<socklen_t>(length, sizeof result.storage);
    std::memcpy(&result.storage, address, result.length);
    return result;
}

// The family field decides which structure the bytes are read as. IPv6 text gets brackets because
// its own colons would run into the port: "[::1]:6900".
std::string SocketAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return fmt::format("{}:{}", text, ntohs(v4->sin_port));
    }
    if (storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return fmt::format("[{}]:{}", text, ntohs(v6->sin6_port));
    }
    return "(unknown address family)";
}

tl::expected<std::vector<SocketAddress>, std::string> resolve_with_system(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    // Asks for IPv4 and IPv6 alike. Fixing the socket type below keeps the system from listing the
    // same address once for each type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        // EAI_SYSTEM says only that the cause is in errno, so that is read at once, before another
        // call can change it. Other codes have their own text.
        const std::string reason = status == EAI_SYSTEM ? IoError::last_os_error().to_string() : ::gai_strerror(status);
        return tl::unexpected(fmt::format("failed to lookup address information: {}", reason));
    }
    // The addresses are copied out because freeaddrinfo releases the whole list, including what
    // its entries point to.
    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
        addresses.push_back(SocketAddress::from(entry->ai_addr, entry->ai_addrlen));
    ::freeaddrinfo(found);
    return addresses;
}

// Tells only whether the port accepts a connection; nothing is sent or read. Called from several
// threads at once by check_servers, so it keeps no state of its own and the resolver in the
// options must allow concurrent calls.
bool check_server(const std::string& host, std::uint16_t port, const ServerCheckOptions& options) {
    const std::string address_text = fmt::format("{}:{}", host, port);
    log::debug(log_target, "Checking connection to {}", address_text);
    std::optional<SocketAddress> address = literal_address(host, port);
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
    // The deadline is set after the lookup, so connect_timeout covers the connect alone and a slow
    // resolver does not use it up.
    const ConnectAttempt attempt = connect_before(*address, std::chrono::steady_clock::now() + options.connect_timeout);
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
    // A missing or blank address means no status is configured, so this returns without a warning.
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
    // The parser reports bad text as an error value, which is treated like a failed fetch: a
    // warning and no count.
    auto document = parse_json_document(body, DuplicateKeys::KeepLast);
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
