// Hashing one large file as the installation check does, against sha256sum of the same
// file in the same run. Both read from the page cache after a warm-up pass.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/wait.h>

#include "core/file_digest.h"
#include "bench/bench_support.h"

namespace {

// 512 MiB, used both to create the file and to count the bytes processed, so the reported
// throughput matches what was hashed.
constexpr std::size_t file_size = 512ull * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path file = zelk::bench::make_random_file("verify-bench", file_size, 42);
    std::string expected = zelk::bench::sha256sum_of(file);
    auto ours = zelk::core::sha256_file_hex(file);
    // Both sides must agree before anything is timed. The empty check on ours comes before it is
    // dereferenced, and these two digests are also the pass that brings the file into the page
    // cache.
    if (expected.size() != 64 || !ours || *ours != expected) {
        std::fprintf(stderr, "digests disagree or sha256sum failed\n");
        std::filesystem::remove(file);
        return 1;
    }

    benchmark::RegisterBenchmark("hash_file/zelk", [&](benchmark::State& state) {
        for (auto _ : state) {
            // Each iteration hashes the whole file again; DoNotOptimize keeps the otherwise unused
            // digest from being discarded.
            auto digest = zelk::core::sha256_file_hex(file);
            benchmark::DoNotOptimize(digest);
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("hash_file/sha256sum", [&](benchmark::State& state) {
        for (auto _ : state) {
            std::string digest = zelk::bench::sha256sum_of(file);
            benchmark::DoNotOptimize(digest);
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

    const zelk::bench::RatioReporter reporter = zelk::bench::run_benchmarks(argc, argv);
    // Safe to remove only now, since the registered lambdas refer to the file while run_benchmarks
    // executes them.
    std::filesystem::remove(file);

    // The names must match the registered ones exactly.
    double zelk_time = reporter.time_of("hash_file/zelk");
    double tool_time = reporter.time_of("hash_file/sha256sum");
    if (zelk_time <= 0 || tool_time <= 0) {
        std::fprintf(stderr, "missing benchmark results\n");
        return 1;
    }
    std::fflush(stdout);
    // Here the ratio is our time over the tool's, so lower is better: 600 ms against 500 ms prints
    // 1.20x, within the 1.25x target.
    std::printf("hash a %zu MiB file: zelk %.1f ms, sha256sum %.1f ms, ratio %.2fx sha256sum (target <= 1.25x)\n",
                file_size >> 20, zelk_time, tool_time, zelk_time / tool_time);
    return 0;
}
