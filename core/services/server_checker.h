#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/config/config.h"
#include "core/core_error.h"
#include "core/json/record_fields.h"
#include "platform/socket.h"

namespace zelk::core {

// Whether the game's three servers take connections, and how many players are online.
struct ServerStatus {
    bool login_online = false;
    bool char_online = false;
    bool map_online = false;
    // Absent without a status document or a count in it.
    std::optional<std::uint32_t> players;
    bool operator==(const ServerStatus&) const = default;
};

template <>
struct RecordFields<ServerStatus> {
    ZELK_RECORD_NAME(ServerStatus);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("login_online", r.login_online);
        v.required("char_online", r.char_online);
        v.required("map_online", r.map_online);
        v.optional("players", r.players);
    }
};

using platform::Resolver;
using platform::SocketAddress;

// What the checks use of the world; tests put in their own resolver and shorter limits.
struct ServerCheckOptions {
    Resolver resolver = platform::resolve_addresses;
    // One connection attempt, from its start.
    std::chrono::milliseconds connect_timeout{8'000};
    // The status document's request, from connecting until its body has been read.
    std::chrono::milliseconds status_timeout{5'000};
};

// True when a TCP connection to the first address of host and port opens within the connect
// time limit. Literal IPv4 addresses and bracketed IPv6 addresses are not resolved. Nothing is
// sent; the connection is closed at once.
bool check_server(const std::string& host, std::uint16_t port, const ServerCheckOptions& options = {});

// The player count of the status document at `url`; nullopt without an address (absent or
// blank), when the document cannot be had, is not JSON or holds no count. Each failure is
// logged.
std::optional<std::uint32_t> fetch_player_count(const std::optional<std::string>& url,
                                                const ServerCheckOptions& options = {});

// The first non-negative integer under "players", "accounts" or "online" of an object
// (capped to 32 bits), else the same search in its "data" object, and so on down.
std::optional<std::uint32_t> find_player_count(const nlohmann::json& value);

// The status document by the rules of every server document, a repeated key keeping its last
// value; its chain of nested "data" objects may be as deep as the document is long, every
// other nesting counts against the limit (parse_json_document).
tl::expected<nlohmann::json, std::string> read_status_document(std::string_view text);

// The three server checks and the player count, all four at the same time: a call takes as
// long as the slowest. Fails with InvalidConfig "Server configuration not found" without a
// server section, before anything is sent.
CoreResult<ServerStatus> check_servers(const Config& config, const ServerCheckOptions& options = {});

}  // namespace zelk::core
