#include "ui/commands/services.h"

#include "base/result.h"
#include "core/services/client_checker.h"
#include "core/services/news_feed.h"
#include "core/services/server_checker.h"
#include "core/services/sso.h"

namespace zelk::ui {
namespace {

core::CoreResult<core::ClientStatus> get_client_status(CommandContext& context) {
    return core::check_client(context.state.config_copy());
}

core::CoreResult<core::ServerStatus> get_server_status(CommandContext& context) {
    return core::check_servers(context.state.config_copy());
}

tl::expected<std::vector<core::NewsItem>, std::string> get_news(CommandContext& context) {
    return core::fetch_news(context.state.config_copy());
}

core::CoreResult<std::string> get_login_url(CommandContext& context) {
    return core::build_login_url(context.state.config_copy());
}

// Only the access token goes back; the rest of the provider's answer is dropped.
CommandResult<std::string> exchange_sso_code(CommandContext& context, const TextArgument<"code">& code) {
    const auto client = ZELK_TRY(core::SsoClient::create(context.state.config_copy()));
    return ZELK_TRY(client.exchange_code(code.text)).access_token;
}

}  // namespace

void add_services_commands(CommandTable& table) {
    table.add("get_client_status", RunsOn::Task, get_client_status);
    table.add("get_server_status", RunsOn::Task, get_server_status);
    table.add("get_news", RunsOn::Task, get_news);
    table.add("get_login_url", RunsOn::Task, get_login_url);
    table.add("exchange_sso_code", RunsOn::Task, exchange_sso_code);
}

}  // namespace zelk::ui
