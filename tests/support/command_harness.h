#pragma once

#include <filesystem>
#include <ostream>
#include <string_view>

#include "core/config/config.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "ui/command.h"
#include "ui/command_table.h"

namespace zelk::test {

// A patcher installed in a fresh folder: the running executable's path points into it
// (and back when the harness goes), the fake host's resource folder is a sibling folder, and
// commands run through the real command table.
class CommandHarness {
    // First, so that the folders exist before the state and host are made.
    TempDir dir_;
    std::filesystem::path folder_;
    std::filesystem::path resource_folder_;
    ui::CommandTable table_;

public:
    explicit CommandHarness(core::Config config = core::default_config());
    ~CommandHarness();
    CommandHarness(const CommandHarness&) = delete;
    CommandHarness& operator=(const CommandHarness&) = delete;

    // The executable folder.
    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& resource_folder() const { return resource_folder_; }
    // A folder beside the installation for the test's own files.
    std::filesystem::path scratch(const std::filesystem::path& relative = {}) const;

    // Prepares the command with the arguments (JSON text) and runs it; a refused
    // preparation is returned as its error.
    ui::CommandAnswer run(std::string_view name, std::string_view arguments = "{}");

    ui::AppState state;
    FakeHost host;
};

}  // namespace zelk::test

namespace tl {

// Answers in test failures: the JSON text or the error text.
inline void PrintTo(const expected<std::string, std::string>& answer, std::ostream* out) {
    if (answer)
        *out << "answer " << *answer;
    else
        *out << "error \"" << answer.error() << "\"";
}

}  // namespace tl
