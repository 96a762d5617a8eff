#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelk::test {

struct ProcessResult {
    int status = -1;  // the exit status; -1 when the process did not exit normally
    std::string standard_output;
    std::string standard_error;
};

struct ProcessOptions {
    // Run in this folder (empty: the test's own).
    std::filesystem::path working_directory;
    // Variables to set (a value) or remove (nullopt) in the child's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

// Runs a program to its end with the given arguments (not including the program itself),
// collecting both output streams.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const ProcessOptions& options = {});

}  // namespace zelk::test
