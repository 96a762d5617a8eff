#include "ui/dispatcher.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/log_targets.h"

namespace zelk::ui {
namespace {

constexpr std::string_view log_target = log::targets::ui;

}  // namespace

void Dispatcher::dispatch(std::string_view name, nlohmann::json args, Reply reply) {
    const Command* command = table_.find(name);
    if (command == nullptr) {
        reply(tl::unexpected(unknown_command_text(name)));
        return;
    }
    // Never copied: a copy of the page's arguments would cost as much again.
    if (args.is_null()) args = nlohmann::json::object();
    auto call = command->prepare(args);
    if (!call) {
        reply(tl::unexpected(std::move(call.error())));
        return;
    }
    if (command->runs == RunsOn::Main) {
        CommandContext context{state_, host_};
        reply((*call)(context));
        return;
    }
    struct Task {
        CommandCall call;
        Reply reply;
    };
    auto task = std::make_shared<Task>(Task{std::move(*call), std::move(reply)});
    try {
        std::thread([this, task] {
            CommandContext context{state_, host_};
            auto answer = task->call(context);
            main_.post([task, answer = std::move(answer)]() mutable { task->reply(std::move(answer)); });
        }).detach();
    } catch (const std::system_error& error) {
        log::error(log_target, "cannot start a task for {}: {}", name, error.what());
        task->reply(tl::unexpected(fmt::format("cannot start command {}: {}", name, error.what())));
    }
}

}  // namespace zelk::ui
