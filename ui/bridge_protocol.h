#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/text/json_nesting.h"
#include "ui/command.h"

namespace zelk::ui {

// The page's side of the bridge (ui/bridge/zelk_host.js) posts every request as JSON text
// {"token": T, "kind": "invoke", "cmd": NAME, "args": OBJECT-or-null} or
// {"token": T, "kind": "drag"}. T is a random text of this process, known only to the
// bridge script in the top frame of the app's own page; a message without it (from an
// iframe or any other script that found the message channel) is refused.

// A message is refused unread when it is larger or nested deeper than any command needs:
// nothing of that size or depth is ever parsed or copied.
inline constexpr std::size_t max_bridge_message_bytes = 16 * 1024 * 1024;
inline constexpr std::size_t max_bridge_message_depth = text::max_json_nesting;

// The name of the page's message channel (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view bridge_channel = "zelk";

struct InvokeRequest {
    std::string command;
    nlohmann::json args;  // null when the page passed none
};
struct DragRequest {};
using BridgeRequest = std::variant<InvokeRequest, DragRequest>;

// A fresh random token of 32 hexadecimal digits.
std::string make_bridge_token();

// The request of a message, or the reason it is refused. The outer object counts as the
// first level of nesting.
tl::expected<BridgeRequest, std::string> parse_bridge_message(std::string_view text, std::string_view token);

// The text the page's invoke() receives: {"ok": ANSWER} or {"error": TEXT}. The answer's
// JSON text is put in unchanged, so the page sees its keys in the order they were built.
std::string reply_envelope(const CommandAnswer& answer);

// The script that hands events, oldest first, to the page's listeners.
std::string event_delivery_script(const std::vector<std::pair<std::string, std::string>>& events);

// The bridge script for the page with the token and the local-file URL base filled in.
std::string bridge_script(std::string_view script_template, std::string_view token);

}  // namespace zelk::ui
