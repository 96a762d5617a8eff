#include "ui/commands/launch.h"

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/text/whitespace.h"
#include "platform/exe_path.h"
#include "platform/launcher.h"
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
tl::expected<core::Config, std::string> find_and_start(CommandContext& context, const Program& program) {
    core::Config config = context.state.config_copy();
    const std::optional<std::string>& name =
        program.kind == ProgramKind::Game ? std::optional<std::string>(config.app.client_exe) : config.app.setup_exe;
    if (!name) return tl::unexpected(std::string("Setup executable not configured"));
    auto folder = platform::exe_dir();
    if (!folder) return tl::unexpected(exe_dir_failure_text(folder.error()));
    auto target = find_launch_target(*name, config.app.game_directory, *folder, program.kind);
    if (!target) return tl::unexpected(std::move(target.error()));
    auto started = launch_program(*target, program.display_name);
    if (!started) return tl::unexpected(std::move(started.error()));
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

}  // namespace

void add_launch_commands(CommandTable& table) {
    table.add(Command{"launch_game", RunsOn::Task, [](const nlohmann::json& args) -> tl::expected<CommandCall, std::string> {
                          // Required by the page's contract, but the game is never handed it.
                          auto token = string_argument("launch_game", args, "token");
                          if (!token) return tl::unexpected(std::move(token.error()));
                          return [](CommandContext& context) -> CommandAnswer {
                              auto launched = find_and_start(context, {ProgramKind::Game, "the game"});
                              if (!launched) return tl::unexpected(std::move(launched.error()));
                              if (launched->app.close_on_launch.value_or(true)) context.host.request_exit(0);
                              return null_answer();
                          };
                      }});
    table.add(command_without_arguments("open_setup", RunsOn::Task, [](CommandContext& context) -> CommandAnswer {
        auto launched = find_and_start(context, {ProgramKind::Setup, "setup"});
        if (!launched) return tl::unexpected(std::move(launched.error()));
        return null_answer();
    }));
    table.add(Command{"open_url", RunsOn::Main, [](const nlohmann::json& args) -> tl::expected<CommandCall, std::string> {
                          auto url = string_argument("open_url", args, "url");
                          if (!url) return tl::unexpected(std::move(url.error()));
                          return [url = std::move(*url)](CommandContext&) -> CommandAnswer {
                              auto link = web_link(url);
                              if (!link) return tl::unexpected(std::move(link.error()));
                              auto opened = platform::launcher().open_link(*link);
                              if (!opened)
                                  return tl::unexpected(
                                      fmt::format("Could not open the browser: {}", opened.error().to_string()));
                              return null_answer();
                          };
                      }});
}

}  // namespace zelk::ui
