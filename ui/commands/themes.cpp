/*
 * Hands the page its theme's stylesheet and layout and resolves resource paths for it. The loaders
 * read the application state and ask the host for folders, so the closures here just pass both on
 * and shape the result.
 */
#include "ui/commands/themes.h"

#include "ui/resource_path.h"
#include "ui/theme.h"

namespace zelk::ui {
namespace {

// Text or null for the page.
CommandAnswer text_or_null(const tl::expected<std::optional<std::string>, std::string>& loaded) {
    if (!loaded) return tl::unexpected(loaded.error());
    // Two layers are unpacked here: the outer one failing is an error for the page, while an empty
    // inner one means there is nothing to load and is answered with null.
    if (!*loaded) return null_answer();
    return json_answer(**loaded);
}

}  // namespace

void add_themes_commands(CommandTable& table) {
    table.add(command_without_arguments("load_theme_css", RunsOn::Main, [](CommandContext& context) {
        return text_or_null(load_theme_css(context.state, context.host));
    }));
    table.add(command_without_arguments("load_theme_layout", RunsOn::Main, [](CommandContext& context) {
        return text_or_null(load_theme_layout(context.state, context.host));
    }));
    table.add(Command{
        "resolve_resource_path", RunsOn::Main, [](const nlohmann::json& args) -> tl::expected<CommandCall, std::string> {
            auto path = string_argument("resolve_resource_path", args, "path");
            if (!path) return tl::unexpected(std::move(path.error()));
            // The closure owns the path, as it runs after the preparation has returned.
            return [path = std::move(*path)](CommandContext& context) -> CommandAnswer {
                auto found = resolve_resource(context.host, path);
                if (!found) return tl::unexpected(std::move(found.error()));
                return json_answer(*found);
            };
        }});
}

}  // namespace zelk::ui
