#include "ui/commands/updates.h"

#include "core/services/self_update/updater.h"

namespace zelk::ui {
namespace {

CommandAnswer check_updates(CommandContext& context) {
    auto updater = core::Updater::create(context.state.config_copy());
    if (!updater) return error_answer(updater.error());
    auto found = core::check_for_update(*updater);
    if (!found) return error_answer(found.error());
    if (!*found) return null_answer();
    return json_answer(nlohmann::ordered_json((*found)->version));
}

CommandAnswer perform_update(CommandContext& context, const std::string& releases_api) {
    auto updater = core::Updater::create(context.state.config_copy(), releases_api);
    if (!updater) return error_answer(updater.error());
    auto done = core::check_and_update(*updater);
    if (!done) return error_answer(done.error());
    return null_answer();
}

}  // namespace

void add_updates_commands(CommandTable& table) { add_updates_commands(table, std::string(core::releases_api)); }

void add_updates_commands(CommandTable& table, std::string releases_api) {
    table.add(command_without_arguments("check_updates", RunsOn::Task, check_updates));
    table.add(command_without_arguments("perform_update", RunsOn::Task,
                                        [releases_api = std::move(releases_api)](CommandContext& context) {
                                            return perform_update(context, releases_api);
                                        }));
}

}  // namespace zelk::ui
