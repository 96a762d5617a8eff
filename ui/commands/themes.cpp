#include "ui/commands/themes.h"

#include "ui/resource_path.h"
#include "ui/theme.h"

namespace zelk::ui {
namespace {

struct ResourcePathArguments {
    std::string path;
};

}  // namespace
}  // namespace zelk::ui

template <>
struct zelk::core::RecordFields<zelk::ui::ResourcePathArguments> {
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("path", r.path);
    }
};

namespace zelk::ui {
namespace {

CommandResult<std::optional<std::string>> theme_css(CommandContext& context) {
    return load_theme_css(context.state, context.host);
}

CommandResult<std::optional<std::string>> theme_layout(CommandContext& context) {
    return load_theme_layout(context.state, context.host);
}

CommandResult<std::string> resolve_resource_path(CommandContext& context, const ResourcePathArguments& arguments) {
    return resolve_resource(context.host, arguments.path);
}

}  // namespace

void add_themes_commands(CommandTable& table) {
    table.add("load_theme_css", RunsOn::Main, theme_css);
    table.add("load_theme_layout", RunsOn::Main, theme_layout);
    table.add("resolve_resource_path", RunsOn::Main, resolve_resource_path);
}

}  // namespace zelk::ui
