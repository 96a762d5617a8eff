#pragma once

// Pieces the benchmarks share: a large file of random bytes, sha256sum run as a user would
// run it, and a reporter that keeps each benchmark's time for the printed ratios.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

namespace zelk::bench {

// A file of size random bytes (size a multiple of 1 MiB) in the temporary folder; ends the
// process when it cannot be written.
inline std::filesystem::path make_random_file(std::string_view name, std::size_t size, std::uint64_t seed) {
    std::filesystem::path path = std::filesystem::temp_directory_path() / fmt::format("zelk-{}-{}.bin", name, getpid());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t written = 0; written < size; written += block.size() * sizeof(std::uint64_t)) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

// The 64 hexadecimal digits sha256sum prints for path; empty when it fails.
inline std::string sha256sum_of(const std::filesystem::path& path) {
    std::string command = fmt::format("sha256sum '{}'", path.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[256] = {};
    std::string output;
    if (std::fgets(line, sizeof line, pipe)) output = line;
    int status = ::pclose(pipe);
    if (status != 0 || output.size() < 64) return {};
    return output.substr(0, 64);
}

// Text-like content of size bytes that deflates about as well as client data does
// (roughly 3:1); the same seed gives the same bytes.
inline std::vector<std::uint8_t> text_like_content(std::size_t size, std::uint64_t seed) {
    static const char* words[] = {"sprite", "texture", "palette", "monster", "prontera", "item", "skill",
                                  "effect", "0x3F2A", "map", "npc", "quest", "\r\n", "\t", "=", "12345"};
    std::mt19937_64 random(seed);
    std::vector<std::uint8_t> content;
    content.reserve(size);
    while (content.size() < size) {
        std::string_view word = words[random() % 16];
        content.insert(content.end(), word.begin(), word.end());
        content.push_back(static_cast<std::uint8_t>('a' + random() % 26));
    }
    content.resize(size);
    return content;
}

// Keeps the mean real time of each benchmark by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    // The time of the benchmark whose name starts with prefix; 0 when none ran.
    double time_of(std::string_view prefix) const {
        for (const auto& [name, time] : times)
            if (name.starts_with(prefix)) return time;
        return 0;
    }
    std::map<std::string, double> times;
};

// Runs the registered benchmarks with the command line's options and returns their times.
inline RatioReporter run_benchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter;
}

}  // namespace zelk::bench
