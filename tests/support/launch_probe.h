#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zelk::test {

// What the launch probe program (tests/probe/launch_probe.cpp) wrote about its start.
struct LaunchRecord {
    std::filesystem::path working_directory;
    pid_t pid = 0;
    pid_t session = 0;
    // Open descriptors above the standard streams at its start.
    std::vector<int> descriptors;
    std::vector<std::string> arguments;
};

// Copies the probe program to destination (executable) and answers destination.
std::filesystem::path install_launch_probe(const std::filesystem::path& destination);

// Waits up to 20 seconds for the record of the probe installed at program; nullopt when
// none came.
std::optional<LaunchRecord> wait_for_launch_record(const std::filesystem::path& program);

// Waits up to 20 seconds for the process to be gone from the process table (exited and
// reaped); false when it is still there, a zombie included.
bool wait_until_reaped(pid_t pid);

}  // namespace zelk::test
