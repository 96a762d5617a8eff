#include "ui/commands/patching.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/patcher/game_folder_lock.h"
#include "core/patcher/patch_list_fetch.h"
#include "core/patcher/patch_manager.h"
#include "core/patcher/patch_run.h"
#include "core/verifier/verifier.h"
#include "ui/progress_events.h"

namespace zelk::ui {
namespace {

constexpr std::string_view log_target = "zelk_ui::commands";

// Holds the state's run flag for one run.
class RunGuard {
public:
    explicit RunGuard(std::atomic<bool>& flag) : flag_(flag), owned_(!flag.exchange(true)) {}
    ~RunGuard() {
        if (owned_) flag_.store(false);
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    bool owned() const { return owned_; }

private:
    std::atomic<bool>& flag_;
    bool owned_;
};

// Updates the record under its lock, then emits a copy taken under the lock again.
tl::expected<void, std::string> update_and_emit(Host& host, Guarded<PatchProgress>& progress,
                                                const std::function<void(PatchProgress&)>& update) {
    {
        std::lock_guard lock(progress.mutex);
        update(progress.value);
    }
    return emit_patch_progress(host, progress.copy());
}

}  // namespace

tl::expected<void, std::string> run_patching(Host& host, AppState& state) {
    const RunGuard guard(*state.patch_run_active);
    if (!guard.owned()) {
        log::warn(log_target, "a patch run was asked for while one is under way");
        return tl::unexpected(core::CoreError::patch_failed("a patch run is already in progress").to_string());
    }
    core::Config config = state.config_copy();
    auto held = core::hold_game_folder(config);
    if (!held) return tl::unexpected(held.error().to_string());
    {
        std::lock_guard lock(state.progress->mutex);
        auto& record = state.progress->value;
        record.status = "Initializing...";
        record.current = 0;
        record.total = 0;
        record.bytes_downloaded = 0;
        record.bytes_total = 0;
    }
    auto manager = core::PatchManager::create(std::move(config));
    if (!manager) return tl::unexpected(manager.error().to_string());
    const auto pending = core::fetch_patch_list(manager->patcher);
    if (!pending) return tl::unexpected(pending.error().to_string());

    const std::uint64_t count = pending->size();
    std::vector<std::string> names;
    for (const auto& entry : *pending) names.push_back(entry.file_name);
    auto context = std::make_shared<ProgressContext>(host, std::move(names), state.progress);

    auto found = update_and_emit(host, *state.progress, [&](PatchProgress& record) {
        record.total = count;
        record.status = fmt::format("Found {} patches to download", count);
    });
    if (!found) return tl::unexpected(found.error());

    const auto done = core::process_pending_patches(
        *manager, *pending, [context](std::uint64_t index, std::uint64_t n, std::uint64_t downloaded,
                                      std::uint64_t total) { ui_download_progress(*context, index, n, downloaded, total); });
    if (!done) return tl::unexpected(done.error().to_string());

    auto complete = update_and_emit(host, *state.progress, [&](PatchProgress& record) {
        record.status = "Patching complete!";
        record.current = count;
    });
    if (!complete) return tl::unexpected(complete.error());
    return {};
}

void add_patching_commands(CommandTable& table) {
    table.add(command_without_arguments("get_progress", RunsOn::Main, [](CommandContext& context) -> CommandAnswer {
        return serialize_patch_progress(context.state.progress->copy());
    }));
    table.add(command_without_arguments("start_patching", RunsOn::Task, [](CommandContext& context) -> CommandAnswer {
        auto done = run_patching(context.host, context.state);
        if (!done) return tl::unexpected(std::move(done.error()));
        return null_answer();
    }));
    table.add(command_without_arguments("check_patches_available", RunsOn::Task,
                                        [](CommandContext& context) -> CommandAnswer {
                                            auto manager = core::PatchManager::create(context.state.config_copy());
                                            if (!manager) return error_answer(manager.error());
                                            const auto pending = core::check_for_patches(*manager);
                                            if (!pending) return error_answer(pending.error());
                                            return json_answer(static_cast<std::uint64_t>(*pending));
                                        }));
    table.add(command_without_arguments("verify_game_files", RunsOn::Task, [](CommandContext& context) -> CommandAnswer {
        const auto result = core::verify_installation(context.state.config_copy());
        if (!result) return error_answer(result.error());
        return json_answer(core::verification_result_json(*result));
    }));
}

}  // namespace zelk::ui
