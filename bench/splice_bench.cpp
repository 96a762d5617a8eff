// The splice applier's body copy (read, hash and write through one 1 MiB buffer) against
// sha256sum of the same body in the same run. Both read from the page cache after a
// warm-up pass; the copy also writes every byte into the archive file.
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
#include <unistd.h>

#include "base/hash.h"
#include "formats/splice_body.h"
#include "platform/file.h"

namespace {

constexpr std::size_t kBodySize = 512ull * 1024 * 1024;

std::filesystem::path bench_path(const char* name) {
    return std::filesystem::temp_directory_path() / fmt::format("zelk-splice-bench-{}-{}", getpid(), name);
}

void fail(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::exit(1);
}

std::filesystem::path make_body() {
    std::filesystem::path path = bench_path("body.bin");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t written = 0; written < kBodySize; written += block.size() * sizeof(std::uint64_t)) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    if (!out) fail("cannot write the body file");
    return path;
}

std::string sha256sum_of(const std::filesystem::path& path) {
    std::string command = fmt::format("sha256sum '{}'", path.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[256] = {};
    std::string output;
    if (std::fgets(line, sizeof line, pipe)) output = line;
    if (::pclose(pipe) != 0) return {};
    return output.substr(0, 64);
}

// One splice copy: the archive cut at its old end (here 0), the body appended and hashed.
std::string copy_body(const std::filesystem::path& body, const std::filesystem::path& archive) {
    using zelk::platform::File;
    auto source = File::open_existing(body, File::Access::Read);
    auto destination = File::open_existing(archive, File::Access::ReadWrite);
    if (!source || !destination || !destination->set_length(0) || !destination->seek(0)) return {};
    auto digest = zelk::formats::stream_splice_body(*source, kBodySize, &*destination);
    return digest ? zelk::formats::hex_digest(*digest) : std::string{};
}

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
    std::filesystem::path body = make_body();
    std::filesystem::path archive = bench_path("archive.grf");
    std::ofstream(archive, std::ios::binary).put('\0');
    std::string expected = sha256sum_of(body);
    if (expected.size() != 64 || copy_body(body, archive) != expected ||
        std::filesystem::file_size(archive) != kBodySize) {
        std::filesystem::remove(body);
        std::filesystem::remove(archive);
        fail("the copied body's digest disagrees with sha256sum, or sha256sum failed");
    }

    benchmark::RegisterBenchmark("splice_copy/zelk", [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(copy_body(body, archive));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("splice_copy/sha256sum", [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(sha256sum_of(body));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove(body);
    std::filesystem::remove(archive);

    double zelk_time = 0;
    double tool_time = 0;
    for (const auto& [name, time] : reporter.times) {
        if (name.starts_with("splice_copy/zelk")) zelk_time = time;
        if (name.starts_with("splice_copy/sha256sum")) tool_time = time;
    }
    if (zelk_time <= 0 || tool_time <= 0) fail("missing benchmark results");
    std::fflush(stdout);
    std::printf(
        "splice copy-and-hash of a %zu MiB body: zelk %.1f ms, sha256sum %.1f ms, speed %.2fx sha256sum "
        "(target >= 0.8x)\n",
        kBodySize >> 20, zelk_time, tool_time, tool_time / zelk_time);
    return 0;
}
