#include "ui/commands/patching.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "core/patcher/game_folder_lock.h"
#include "core/patcher/patch_run.h"
#include "core/patcher/patch_run_setup.h"
#include "core/verifier/verifier.h"
#include "ui/progress_events.h"

namespace zelk::ui {
namespace {

constexpr std::string_view log_target = log::targets::ui_commands;

// Holds the state's run flag for one run.
class RunGuard {
public:
    // exchange(true) sets the flag and returns its former value in one atomic step, so of two
    // threads starting together just one reads false and owns the run.
    explicit RunGuard(std::atomic<bool>& flag) : flag_(flag), owned_(!flag.exchange(true)) {}
    ~RunGuard() {
        // A refused guard must leave the flag alone: clearing it would let a third run start while
        // the first is still working.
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
    // The inner scope has let go of the lock, so get_progress can still read the record while the
    // event is being emitted.
    return emit_patch_progress(host, progress.copy());
}

}  // namespace

CommandResult<void> run_patching(Host& host, AppState& state) {
    const RunGuard guard(*state.patch_run_active);
    if (!guard.owned()) {
        log::warn(log_target, "a patch run was asked for while one is under way");
        return tl::unexpected(core::CoreError::patch_failed("a patch run is already in progress"));
    }
    core::Config config = state.config_copy();
    const auto held = ZELK_TRY(core::hold_game_folder(config));
    {
        std::lock_guard lock(state.progress->mutex);
        auto& record = state.progress->value;
        record.status = "Initializing...";
        record.current = 0;
        record.total = 0;
        record.bytes_downloaded = 0;
        record.bytes_total = 0;
    }
    const auto setup = ZELK_TRY(core::PatchRunSetup::create(std::move(config)));

    std::uint64_t count = 0;
    std::unique_ptr<ProgressContext> context;
    const core::PatchRunReport<CommandError> report{
        .found =
            [&](const std::vector<core::PatchEntry>& pending) -> CommandResult<void> {
                count = pending.size();
                std::vector<std::string> names;
                for (const auto& entry : pending) names.push_back(entry.file_name);
                context = std::make_unique<ProgressContext>(host, std::move(names), state.progress);
                ZELK_TRY_VOID(update_and_emit(host, *state.progress, [&](PatchProgress& record) {
                    record.total = count;
                    record.status = fmt::format("Found {} patches to download", count);
                }));
                return {};
            },
        .progress = [&context](std::uint64_t index, std::uint64_t n, std::uint64_t downloaded,
                               std::uint64_t total) { ui_download_progress(*context, index, n, downloaded, total); },
    };
    ZELK_TRY_VOID(core::run_patch_process(setup, report));

    ZELK_TRY_VOID(update_and_emit(host, *state.progress, [&](PatchProgress& record) {
        record.status = "Patching complete!";
        record.current = count;
    }));
    return {};
}

namespace {

PatchProgress get_progress(CommandContext& context) { return context.state.progress->copy(); }

CommandResult<void> start_patching(CommandContext& context) { return run_patching(context.host, context.state); }

CommandResult<std::uint64_t> check_patches_available(CommandContext& context) {
    const auto setup = ZELK_TRY(core::PatchRunSetup::create(context.state.config_copy()));
    return core::check_for_patches(setup);
}

core::CoreResult<core::VerificationResult> verify_game_files(CommandContext& context) {
    return core::verify_installation(context.state.config_copy());
}

}  // namespace

void add_patching_commands(CommandTable& table) {
    table.add("get_progress", RunsOn::Main, get_progress);
    table.add("start_patching", RunsOn::Task, start_patching);
    table.add("check_patches_available", RunsOn::Task, check_patches_available);
    table.add("verify_game_files", RunsOn::Task, verify_game_files);
}

}  // namespace zelk::ui
