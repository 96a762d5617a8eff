/*
 * Answers the page's requests for client state, server state, news and sign-in by calling the core
 * services. The commands share one shape: copy the configuration under its lock, call the service
 * with the copy, then turn the result into JSON or the failure into an error text. Since they run
 * as tasks and keep nothing between calls, several can be under way at once without sharing
 * anything but the locked configuration.
 */
#include "ui/commands/services.h"

#include "core/services/client_checker.h"
#include "core/services/news_feed.h"
#include "core/services/server_checker.h"
#include "core/services/sso.h"

namespace zelk::ui {

namespace {

CommandAnswer get_client_status(CommandContext& context) {
    auto status = core::check_client(context.state.config_copy());
    if (!status) return error_answer(status.error());
    return json_answer(core::client_status_json(*status));
}

CommandAnswer get_server_status(CommandContext& context) {
    auto status = core::check_servers(context.state.config_copy());
    if (!status) return error_answer(status.error());
    return json_answer(core::server_status_json(*status));
}

CommandAnswer get_news(CommandContext& context) {
    auto items = core::fetch_news(context.state.config_copy());
    // The error is passed on unchanged because it is already the text a command answers with; the
    // other services' errors go through error_answer.
    if (!items) return tl::unexpected(std::move(items.error()));
    return json_answer(core::news_json(*items));
}

CommandAnswer get_login_url(CommandContext& context) {
    auto url = core::build_login_url(context.state.config_copy());
    if (!url) return error_answer(url.error());
    return json_answer(*url);
}

// Only the access token goes back; the rest of the provider's answer is dropped.
CommandAnswer exchange_sso_code(CommandContext& context, const std::string& code) {
    // The client is made anew for each exchange, so a changed configuration takes effect at the
    // next sign-in attempt.
    auto client = core::SsoClient::create(context.state.config_copy());
    if (!client) return error_answer(client.error());
    auto token = client->exchange_code(code);
    if (!token) return error_answer(token.error());
    return json_answer(token->access_token);
}

}  // namespace

void add_services_commands(CommandTable& table) {
    table.add(command_without_arguments("get_client_status", RunsOn::Task, get_client_status));
    table.add(command_without_arguments("get_server_status", RunsOn::Task, get_server_status));
    table.add(command_without_arguments("get_news", RunsOn::Task, get_news));
    table.add(command_without_arguments("get_login_url", RunsOn::Task, get_login_url));
    table.add(Command{"exchange_sso_code", RunsOn::Task,
                      [](const nlohmann::json& args) -> tl::expected<CommandCall, std::string> {
                          auto code = string_argument("exchange_sso_code", args, "code");
                          if (!code) return tl::unexpected(std::move(code.error()));
                          // The code is moved into the closure and so belongs to the call: the
                          // request's arguments need not outlive the preparation, although the
                          // exchange runs later on another thread.
                          return [code = std::move(*code)](CommandContext& context) {
                              return exchange_sso_code(context, code);
                          };
                      }});
}

}  // namespace zelk::ui
