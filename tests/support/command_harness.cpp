/*
 * Sets up a patcher installation in a temporary folder and runs commands by name through the real
 * command table. The executable path override is process-wide, so two harnesses alive at once
 * would disturb each other.
 */
#include "support/command_harness.h"

#include <gtest/gtest.h>

#include "platform/exe_path.h"

namespace zelk::test {
namespace {

// Returns the path so that a folder can be created inside the constructor's initializer list.
std::filesystem::path made(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace

CommandHarness::CommandHarness(core::Config config)
    : folder_(made(dir_ / "patcher")),
      resource_folder_(made(dir_ / "resources")),
      table_(ui::build_command_table()),
      state(std::move(config)),
      host(resource_folder_) {
    platform::set_exe_path_for_testing(folder_ / "zelk-patcher");
}

CommandHarness::~CommandHarness() { platform::set_exe_path_for_testing(std::nullopt); }

std::filesystem::path CommandHarness::scratch(const std::filesystem::path& relative) const {
    // Creates only the scratch folder itself, not any folders named in relative.
    return made(dir_ / "scratch") / relative;
}

ui::CommandAnswer CommandHarness::run(std::string_view name, std::string_view arguments) {
    const ui::Command* command = table_.find(name);
    if (command == nullptr) {
        // Fails the test outright, so a misspelt name cannot pass for an expected refusal.
        ADD_FAILURE() << "no command " << name;
        return tl::unexpected(ui::unknown_command_text(name));
    }
    auto call = command->prepare(nlohmann::json::parse(arguments));
    if (!call) return tl::unexpected(std::move(call.error()));
    ui::CommandContext context{state, host};
    return (*call)(context);
}

}  // namespace zelk::test
