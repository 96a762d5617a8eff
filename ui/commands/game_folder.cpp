#include "ui/commands/game_folder.h"

#include <fmt/format.h>

#include "core/patcher/game_folder_lock.h"
#include "core/patcher/patcher.h"
#include "platform/exe_path.h"
#include "platform/positioned_file.h"
#include "ui/patch_file_copy.h"
#include "ui/resource_path.h"

namespace zelk::ui {
namespace {

// Sets the game folder and writes the whole configuration to config.yml beside the
// executable, whichever file it was read from, with the lock held throughout so that no
// command copies a configuration that is half saved. The folder is not checked, and it
// stays set when the save fails: only the file is then out of date.
CommandAnswer store_game_directory(AppState& state, const std::string& directory) {
    std::lock_guard lock(state.config->mutex);
    state.config->value.app.game_directory = directory;
    auto folder = platform::exe_dir();
    if (!folder) return tl::unexpected(exe_dir_failure_text(folder.error()));
    auto saved = state.config->value.save(*folder / "config.yml");
    if (!saved) return error_answer(saved.error());
    return null_answer();
}

// A dialog answers local paths; anything else (a relative or empty path) is not one.
std::optional<std::string> not_local_reason(const std::filesystem::path& path) {
    if (path.is_absolute()) return std::nullopt;
    return fmt::format("not a local path: '{}'", display_path(path));
}

const FileFilter& patch_file_filter() {
    static const FileFilter filter{"Patch Files", {"zelk", "thor", "zgp", "rgz", "gpf", "grf"}};
    return filter;
}

MessageKind message_kind(const std::optional<std::string>& kind) {
    if (kind == "error") return MessageKind::Error;
    if (kind == "warning") return MessageKind::Warning;
    return MessageKind::Info;
}

CommandAnswer select_game_directory(CommandContext& context) {
    auto chosen = context.host.pick_folder("Select Game Directory");
    if (!chosen) return tl::unexpected(std::string("No directory selected"));
    if (auto reason = not_local_reason(*chosen)) return tl::unexpected(fmt::format("Invalid directory: {}", *reason));
    const std::string directory = display_path(*chosen);
    auto stored = store_game_directory(context.state, directory);
    if (!stored) return stored;
    return json_answer(directory);
}

// Copies the chosen patch into the game folder; applying it is the headless run's job.
CommandAnswer manual_patch(CommandContext& context) {
    auto chosen = context.host.pick_file("Select Patch File", patch_file_filter());
    if (!chosen) return tl::unexpected(std::string("No file selected"));
    if (auto reason = not_local_reason(*chosen)) return tl::unexpected(fmt::format("Invalid file: {}", *reason));
    const core::Config config = context.state.config_copy();
    // Unlike a launch, the patcher's own folder does not stand in for the game folder.
    if (!config.app.game_directory) return tl::unexpected(std::string("Game directory not set"));
    // A path ending in "." or ".." names a folder, not a file of its own.
    const std::filesystem::path name = chosen->filename();
    if (name.empty() || name == "." || name == "..") return tl::unexpected(std::string("Invalid file name"));
    auto copied = copy_patch_file(*chosen, std::filesystem::path(*config.app.game_directory) / name);
    if (!copied) return tl::unexpected(fmt::format("Failed to copy patch file: {}", copied.error().to_string()));
    return null_answer();
}

// Forgets the applied patches: every patch of the list counts as pending again.
CommandAnswer reset_cache(CommandContext& context) {
    const core::Config config = context.state.config_copy();
    // A patch run under way appends to the record that this deletes.
    auto held = core::hold_game_folder(config);
    if (!held) return error_answer(held.error());
    auto patcher = core::Patcher::create(config);
    if (!patcher) return error_answer(patcher.error());
    auto exists = platform::path_exists(patcher->applied_record_path);
    if (!exists) return error_answer(exists.error());
    if (!*exists) return null_answer();
    auto deleted = platform::delete_file(patcher->applied_record_path);
    if (!deleted) return error_answer(deleted.error());
    return null_answer();
}

}  // namespace

void add_game_folder_commands(CommandTable& table) {
    table.add(command_without_arguments("get_game_directory", RunsOn::Main, [](CommandContext& context) {
        const auto directory = context.state.config_copy().app.game_directory;
        return directory ? json_answer(*directory) : null_answer();
    }));
    table.add(Command{"set_game_directory", RunsOn::Task,
                      [](const nlohmann::json& args) -> tl::expected<CommandCall, std::string> {
                          auto directory = string_argument("set_game_directory", args, "directory");
                          if (!directory) return tl::unexpected(std::move(directory.error()));
                          return [directory = std::move(*directory)](CommandContext& context) {
                              return store_game_directory(context.state, directory);
                          };
                      }});
    table.add(command_without_arguments("select_game_directory", RunsOn::Task, select_game_directory));
    table.add(command_without_arguments("manual_patch", RunsOn::Task, manual_patch));
    table.add(command_without_arguments("reset_cache", RunsOn::Task, reset_cache));
    table.add(Command{"show_message", RunsOn::Task, [](const nlohmann::json& args) -> tl::expected<CommandCall, std::string> {
                          auto title = string_argument("show_message", args, "title");
                          if (!title) return tl::unexpected(std::move(title.error()));
                          auto message = string_argument("show_message", args, "message");
                          if (!message) return tl::unexpected(std::move(message.error()));
                          auto kind = optional_string_argument("show_message", args, "kind");
                          if (!kind) return tl::unexpected(std::move(kind.error()));
                          // The texts go to the box as they are: never a format, never markup.
                          return [title = std::move(*title), message = std::move(*message),
                                  level = message_kind(*kind)](CommandContext& context) {
                              context.host.show_message(title, message, level);
                              return null_answer();
                          };
                      }});
}

}  // namespace zelk::ui
