// Hashing one large file as the installation check does, against sha256sum of the same
// file in the same run. Both read from the page cache after a warm-up pass.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/wait.h>

#include "base/file_digest.h"

namespace {

constexpr std::size_t file_size = 512ull * 1024 * 1024;

std::filesystem::path make_large_file() {
    std::filesystem::path path = std::filesystem::temp_directory_path() / fmt::format("zelk-verify-bench-{}.bin", getpid());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t written = 0; written < file_size; written += block.size() * sizeof(std::uint64_t)) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

std::string sha256sum_of(const std::filesystem::path& path) {
    std::string command = fmt::format("sha256sum '{}'", path.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[256] = {};
    std::string output;
    if (std::fgets(line, sizeof line, pipe)) output = line;
    int status = ::pclose(pipe);
    if (status != 0) return {};
    return output.substr(0, 64);
}

// Keeps the mean real time of each benchmark by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path file = make_large_file();
    std::string expected = sha256sum_of(file);
    auto ours = zelk::sha256_file_hex(file);
    if (expected.size() != 64 || !ours || *ours != expected) {
        std::fprintf(stderr, "digests disagree or sha256sum failed\n");
        std::filesystem::remove(file);
        return 1;
    }

    benchmark::RegisterBenchmark("hash_file/zelk", [&](benchmark::State& state) {
        for (auto _ : state) {
            auto digest = zelk::sha256_file_hex(file);
            benchmark::DoNotOptimize(digest);
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("hash_file/sha256sum", [&](benchmark::State& state) {
        for (auto _ : state) {
            std::string digest = sha256sum_of(file);
            benchmark::DoNotOptimize(digest);
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove(file);

    double zelk_time = 0;
    double tool_time = 0;
    for (const auto& [name, time] : reporter.times) {
        if (name.starts_with("hash_file/zelk")) zelk_time = time;
        if (name.starts_with("hash_file/sha256sum")) tool_time = time;
    }
    if (zelk_time <= 0 || tool_time <= 0) {
        std::fprintf(stderr, "missing benchmark results\n");
        return 1;
    }
    std::fflush(stdout);
    std::printf("hash a %zu MiB file: zelk %.1f ms, sha256sum %.1f ms, ratio %.2fx sha256sum (target <= 1.25x)\n",
                file_size >> 20, zelk_time, tool_time, zelk_time / tool_time);
    return 0;
}
