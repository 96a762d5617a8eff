#include "ui/commands/game_folder.h"

#include <fmt/format.h>

#include "base/result.h"
#include "core/patcher/game_folder_lock.h"
#include "core/patcher/patch_list_source.h"
#include "platform/exe_path.h"
#include "platform/positioned_file.h"
#include "ui/patch_file_copy.h"
#include "ui/resource_path.h"

namespace zelk::ui {
namespace {

struct MessageArguments {
    std::string title;
    std::string message;
    std::optional<std::string> kind;
};

}  // namespace
}  // namespace zelk::ui

template <>
struct zelk::core::RecordFields<zelk::ui::MessageArguments> {
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("title", r.title);
        v.required("message", r.message);
        v.optional("kind", r.kind);
    }
};

namespace zelk::ui {
namespace {

// Sets the game folder and writes the whole configuration to config.yml beside the
// executable, whichever file it was read from, with the lock held throughout so that no
// command copies a configuration that is half saved. The folder is not checked, and it
// stays set when the save fails: only the file is then out of date.
CommandResult<void> store_game_directory(AppState& state, const std::string& directory) {
    std::lock_guard lock(state.config->mutex);
    state.config->value.app.game_directory = directory;
    const auto folder = ZELK_TRY(platform::exe_dir().map_error(exe_dir_failure_text));
    ZELK_TRY_VOID(state.config->value.save(folder / "config.yml"));
    return {};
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

std::optional<std::string> get_game_directory(CommandContext& context) {
    return context.state.config_copy().app.game_directory;
}

CommandResult<void> set_game_directory(CommandContext& context, const TextArgument<"directory">& directory) {
    return store_game_directory(context.state, directory.text);
}

CommandResult<std::string> select_game_directory(CommandContext& context) {
    auto chosen = context.host.pick_folder("Select Game Directory");
    if (!chosen) return tl::unexpected(std::string("No directory selected"));
    if (auto reason = not_local_reason(*chosen)) return tl::unexpected(fmt::format("Invalid directory: {}", *reason));
    std::string directory = display_path(*chosen);
    ZELK_TRY_VOID(store_game_directory(context.state, directory));
    return directory;
}

// Copies the chosen patch into the game folder; applying it is the headless run's job.
CommandResult<void> manual_patch(CommandContext& context) {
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
    return {};
}

// Forgets the applied patches: every patch of the list counts as pending again.
CommandResult<void> reset_cache(CommandContext& context) {
    const core::Config config = context.state.config_copy();
    // A patch run under way appends to the record that this deletes.
    const auto held = ZELK_TRY(core::hold_game_folder(config));
    const auto source = ZELK_TRY(core::PatchListSource::create(config));
    const bool recorded = ZELK_TRY(platform::path_exists(source.applied_record_path));
    if (!recorded) return {};
    ZELK_TRY_VOID(platform::delete_file(source.applied_record_path));
    return {};
}

// The texts go to the box as they are: never a format, never markup.
CommandResult<void> show_message(CommandContext& context, const MessageArguments& arguments) {
    context.host.show_message(arguments.title, arguments.message, message_kind(arguments.kind));
    return {};
}

}  // namespace

void add_game_folder_commands(CommandTable& table) {
    table.add("get_game_directory", RunsOn::Main, get_game_directory);
    table.add("set_game_directory", RunsOn::Task, set_game_directory);
    table.add("select_game_directory", RunsOn::Task, select_game_directory);
    table.add("manual_patch", RunsOn::Task, manual_patch);
    table.add("reset_cache", RunsOn::Task, reset_cache);
    table.add("show_message", RunsOn::Task, show_message);
}

}  // namespace zelk::ui
