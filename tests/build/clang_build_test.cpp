// The program's sources must build with clang as well as GCC: the fuzz targets and a
// later Windows toolchain use it. Every source the build compiles (tests and benchmarks
// aside) is checked with clang's front end, with the same flags and warnings as errors.
// The check is cut into slices that CTest runs side by side, each one source in kSlices of
// the sorted list: a source added to the build falls into some slice without anything
// here changing, and heavy folders spread over all slices.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk {
namespace {

struct Compilation {
    std::string directory;
    std::string command;
    std::string file;
};

// The compile command with clang++ in place of the compiler, checking syntax and
// semantics only: no object file is written.
std::string clang_command(const Compilation& compilation) {
    std::istringstream words(compilation.command);
    std::string word;
    std::string command = "cd '" + compilation.directory + "' && clang++";
    words >> word;  // the compiler
    while (words >> word) {
        if (word == "-o") {
            words >> word;
            continue;
        }
        if (word == "-c") continue;
        command += " " + word;
    }
    return command + " -fsyntax-only 2>&1";
}

// Runs the command and returns its output, or an empty text when it succeeded.
std::string failure_of(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "cannot start: " + command;
    std::string output;
    char buffer[4096];
    while (std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
    int status = ::pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return output.empty() ? "failed: " + command : output;
}

// About eight sources a slice: each slice takes as long as one of the longer other tests.
constexpr int kSlices = 24;

class ClangBuild : public ::testing::TestWithParam<int> {};

TEST_P(ClangBuild, EveryProgramSourceCompilesWithClang) {
    if (std::system("command -v clang++ >/dev/null 2>&1") != 0) GTEST_SKIP() << "clang++ is not installed";
    std::ifstream file(std::string(ZELK_BINARY_DIR) + "/compile_commands.json");
    ASSERT_TRUE(file) << "no compile_commands.json in " << ZELK_BINARY_DIR;
    const auto commands = nlohmann::json::parse(file);
    const std::string source_dir = std::string(ZELK_SOURCE_DIR) + "/";
    std::vector<Compilation> compilations;
    for (const auto& entry : commands) {
        std::string path = entry.at("file").get<std::string>();
        std::string relative = path.starts_with(source_dir) ? path.substr(source_dir.size()) : path;
        if (relative.starts_with("tests/") || relative.starts_with("bench/") || relative.starts_with("build/")) continue;
        compilations.push_back({entry.at("directory"), entry.at("command"), relative});
    }
    ASSERT_GT(compilations.size(), 50u);
    std::sort(compilations.begin(), compilations.end(),
              [](const Compilation& a, const Compilation& b) { return a.file < b.file; });

    for (std::size_t index = static_cast<std::size_t>(GetParam()); index < compilations.size(); index += kSlices) {
        std::string failure = failure_of(clang_command(compilations[index]));
        if (!failure.empty()) ADD_FAILURE() << compilations[index].file << ":\n" << failure;
    }
}

// Plain numbers for names: CTest keeps the running time of such a test under its name and
// starts the long ones first next time; a name with another parameter text it cannot keep.
INSTANTIATE_TEST_SUITE_P(Slice, ClangBuild, ::testing::Range(0, kSlices));

}  // namespace
}  // namespace zelk
