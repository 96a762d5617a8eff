#include "ui/commands/updates.h"

#include "base/result.h"
#include "core/services/self_update/updater.h"

namespace zelk::ui {
namespace {

core::CoreResult<core::Updater> updater_of(const CommandContext& context) {
    return core::Updater::create(context.state.config_copy(), context.state.releases_api,
                                 context.state.update_check_time_limit);
}

CommandResult<std::optional<std::string>> check_updates(CommandContext& context) {
    const auto updater = ZELK_TRY(updater_of(context));
    const auto found = ZELK_TRY(core::check_for_update(updater));
    if (!found) return std::nullopt;
    return found->version;
}

CommandResult<void> perform_update(CommandContext& context) {
    const auto updater = ZELK_TRY(updater_of(context));
    ZELK_TRY_VOID(core::check_and_update(updater));
    return {};
}

}  // namespace

void add_updates_commands(CommandTable& table) {
    table.add("check_updates", RunsOn::Task, check_updates);
    table.add("perform_update", RunsOn::Task, perform_update);
}

}  // namespace zelk::ui
