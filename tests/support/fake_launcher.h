#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/launcher.h"

namespace zelk::test {

// Stands in for the system's launcher where a test puts it (AppState::launcher): records
// what it was asked to start and answers with the scripted results (by default: everything
// starts).
class FakeLauncher final : public platform::Launcher {
public:
    struct Start {
        std::filesystem::path program;
        std::filesystem::path working_directory;
        bool elevated = false;
        bool operator==(const Start&) const = default;
    };

    FakeLauncher() = default;
    FakeLauncher(const FakeLauncher&) = delete;
    FakeLauncher& operator=(const FakeLauncher&) = delete;

    tl::expected<void, platform::StartFailure> start_program(const std::filesystem::path& program,
                                                             const std::filesystem::path& working_directory) override {
        // Recorded whatever the result, so a start scripted to fail is listed too.
        starts.push_back({program, working_directory, false});
        return start_result;
    }
    unsigned start_elevated(const std::filesystem::path& program,
                            const std::filesystem::path& working_directory) override {
        starts.push_back({program, working_directory, true});
        return elevated_result;
    }
    tl::expected<void, IoError> open_link(const std::string& url) override {
        links.push_back(url);
        return link_result;
    }

    tl::expected<void, platform::StartFailure> start_result;
    unsigned elevated_result = 42;
    tl::expected<void, IoError> link_result;
    std::vector<Start> starts;
    std::vector<std::string> links;
};

}  // namespace zelk::test
