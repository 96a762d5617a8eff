#include "ui/commands/themes.h"

#include "ui/resource_path.h"
#include "ui/theme.h"

namespace zelk::ui {
namespace {

tl::expected<std::optional<std::string>, std::string> theme_css(CommandContext& context) {
    return load_theme_css(context.state, context.host);
}

tl::expected<std::optional<std::string>, std::string> theme_layout(CommandContext& context) {
    return load_theme_layout(context.state, context.host);
}

tl::expected<std::string, std::string> resolve_resource_path(CommandContext& context, const TextArgument<"path">& path) {
    return resolve_resource(context.host, path.text);
}

}  // namespace

void add_themes_commands(CommandTable& table) {
    table.add("load_theme_css", RunsOn::Main, theme_css);
    table.add("load_theme_layout", RunsOn::Main, theme_layout);
    table.add("resolve_resource_path", RunsOn::Main, resolve_resource_path);
}

}  // namespace zelk::ui
