#include "ui/bridge_protocol.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "core/json/json_document.h"
#include "ui/local_file_scope.h"

namespace zelk::ui {
namespace {

std::string js_string(std::string_view text) {
    // ASCII-only output: the text is safe inside a script whatever it holds.
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string replaced(std::string text, std::string_view placeholder, std::string_view value) {
    // The search resumes behind the inserted value, so a value that contains the placeholder is
    // not expanded again and the loop ends.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

}  // namespace

std::string make_bridge_token() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Without randomness no frame can be told from another; refuse to run the bridge.
        fmt::print(stderr, "no random bytes for the page bridge\n");
        std::abort();
    }
    std::string token;
    for (unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
    return token;
}

tl::expected<BridgeRequest, std::string> parse_bridge_message(std::string_view text, std::string_view token) {
    if (text.size() > max_bridge_message_bytes)
        return tl::unexpected(fmt::format("bridge message refused: larger than {} bytes", max_bridge_message_bytes));
    if (text::json_nesting_depth(text, max_bridge_message_depth) > max_bridge_message_depth)
        return tl::unexpected(
            fmt::format("bridge message refused: nested deeper than {} levels", max_bridge_message_depth));
    auto parsed = core::parse_json_document(text, core::DuplicateKeys::KeepLast);
    if (!parsed || !parsed->is_object()) return tl::unexpected(std::string("malformed bridge message"));
    nlohmann::json& message = *parsed;
    const auto sent_token = message.find("token");
    if (sent_token == message.end() || !sent_token->is_string() || sent_token->get<std::string>() != token)
        return tl::unexpected(std::string("bridge message refused: not from the app's page"));
    const auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string()) return tl::unexpected(std::string("malformed bridge message"));
    if (*kind == "drag") return DragRequest{};
    if (*kind != "invoke") return tl::unexpected(std::string("malformed bridge message"));
    const auto command = message.find("cmd");
    if (command == message.end() || !command->is_string())
        return tl::unexpected(std::string("malformed bridge message"));
    const auto args = message.find("args");
    return InvokeRequest{command->get<std::string>(), args == message.end() ? nlohmann::json() : std::move(*args)};
}

std::string reply_envelope(const CommandAnswer& answer) {
    // The answer is JSON text already; quoting it would make it a string. null_answer() gives
    // {"ok":null}.
    if (answer) return fmt::format("{{\"ok\":{}}}", *answer);
    return fmt::format("{{\"error\":{}}}", js_string(answer.error()));
}

std::string event_delivery_script(const std::vector<std::pair<std::string, std::string>>& events) {
    std::string script = "window.zelkHost.__deliver([";
    for (const auto& [name, payload] : events) script += fmt::format("[{},{}],", js_string(name), js_string(payload));
    script += "]);";
    return script;
}

std::string bridge_script(std::string_view script_template, std::string_view token) {
    auto script = replaced(std::string(script_template), "@BRIDGE_TOKEN@", token);
    script = replaced(std::move(script), "@BRIDGE_CHANNEL@", bridge_channel);
    return replaced(std::move(script), "@LOCAL_FILE_URL_BASE@", local_file_url_base);
}

}  // namespace zelk::ui
