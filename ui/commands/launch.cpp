#include "ui/commands/launch.h"

#include <fmt/format.h>

#include "base/result.h"
#include "base/text/ascii.h"
#include "base/text/whitespace.h"
#include "platform/exe_path.h"
#include "ui/launch_target.h"
#include "ui/resource_path.h"

namespace zelk::ui {
namespace {

struct Program {
    ProgramKind kind;
    std::string display_name;
};

// Finds and starts the configured program. The configuration is copied under its lock and
// the copy returned, for what follows a start.
CommandResult<core::Config> find_and_start(CommandContext& context, const Program& program) {
    core::Config config = context.state.config_copy();
    const std::optional<std::string>& name =
        program.kind == ProgramKind::Game ? std::optional<std::string>(config.app.client_exe) : config.app.setup_exe;
    if (!name) return tl::unexpected(std::string("Setup executable not configured"));
    const auto folder = ZELK_TRY(platform::exe_dir().map_error(exe_dir_failure_text));
    const auto target = ZELK_TRY(find_launch_target(*name, config.app.game_directory, folder, program.kind));
    ZELK_TRY_VOID(launch_program(*context.state.launcher, target, program.display_name));
    return config;
}

// Whether the UTF-8 text holds a control character: C0, DEL, or C1 (U+0080-U+009F, encoded
// as 0xC2 followed by 0x80-0x9F; U+0085 ends a line too).
bool holds_control_character(std::string_view text) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x20 || byte == 0x7f) return true;
        if (byte == 0xC2 && index + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[index + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// A web link as the browser gets it: trimmed, http or https in any case, and free of
// control characters, which no link holds and which the browser's helpers would pass on
// to programs of their own (a line feed ends a line of theirs, a NUL cuts the argument).
tl::expected<std::string, std::string> web_link(std::string_view url) {
    const std::string_view trimmed = text::trim_white_space(url);
    const auto starts_with = [&](std::string_view scheme) {
        return trimmed.size() >= scheme.size() && text::ascii_iequals(trimmed.substr(0, scheme.size()), scheme);
    };
    const bool control = holds_control_character(trimmed);
    if ((!starts_with("http://") && !starts_with("https://")) || control)
        return tl::unexpected(fmt::format("Not a web link: {}", trimmed));
    return std::string(trimmed);
}

// The token is required by the page's contract, but the game is never handed it.
CommandResult<void> launch_game(CommandContext& context, const TextArgument<"token">&) {
    const auto config = ZELK_TRY(find_and_start(context, {ProgramKind::Game, "the game"}));
    if (config.app.close_on_launch.value_or(true)) context.host.request_exit(0);
    return {};
}

CommandResult<void> open_setup(CommandContext& context) {
    ZELK_TRY_VOID(find_and_start(context, {ProgramKind::Setup, "setup"}));
    return {};
}

CommandResult<void> open_url(CommandContext& context, const TextArgument<"url">& url) {
    const auto link = ZELK_TRY(web_link(url.text));
    auto opened = context.state.launcher->open_link(link);
    if (!opened) return tl::unexpected(fmt::format("Could not open the browser: {}", opened.error().to_string()));
    return {};
}

}  // namespace

void add_launch_commands(CommandTable& table) {
    table.add("launch_game", RunsOn::Task, launch_game);
    table.add("open_setup", RunsOn::Task, open_setup);
    table.add("open_url", RunsOn::Main, open_url);
}

}  // namespace zelk::ui
