// The splice applier's body copy (read, hash and write through one 1 MiB buffer) against
// sha256sum of the same body in the same run. Both read from the page cache after a
// warm-up pass; the copy also writes every byte into the archive file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "formats/splice_body.h"
#include "platform/positioned_file.h"

namespace {

// 536,870,912 bytes. The same constant sets the generated file's size, the copied length, the
// expected archive size and the throughput count, so they agree only while all of them use it.
constexpr std::size_t kBodySize = 512ull * 1024 * 1024;

// The process id in the name keeps two runs at the same time from writing to one archive.
std::filesystem::path bench_path(const char* name) {
    return std::filesystem::temp_directory_path() / fmt::format("zelk-splice-bench-{}-{}", getpid(), name);
}

void fail(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::exit(1);
}

// One splice copy: the archive cut at its old end (here 0), the body appended and hashed.
std::string copy_body(const std::filesystem::path& body, const std::filesystem::path& archive) {
    using zelk::platform::PositionedFile;
    auto source = PositionedFile::open_read(body);
    auto destination = PositionedFile::open_read_write(archive);
    // Cutting to zero makes every repeat append to an empty file instead of overwriting the
    // previous copy in place. Any failure here or in the copy yields an empty string, which can
    // never equal a 64-character digest.
    if (!source || !destination || !destination->set_length(0)) return {};
    auto digest = zelk::formats::stream_splice_body(*source, 0, kBodySize,
                                                    zelk::formats::SpliceBodyDestination{*destination, 0});
    return digest ? zelk::formats::hex_digest(*digest) : std::string{};
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path body = zelk::bench::make_random_file("splice-bench-body", kBodySize, 7);
    std::filesystem::path archive = bench_path("archive.grf");
    // The archive exists before the first copy_body opens it; the single byte does not survive,
    // because copy_body cuts the file to length 0.
    std::ofstream(archive, std::ios::binary).put('\0');
    std::string expected = zelk::bench::sha256sum_of(body);
    // The operands run left to right, so file_size sees the archive that copy_body has just
    // written. A SHA-256 digest is 64 hex digits; any other length means the tool gave no usable
    // answer.
    if (expected.size() != 64 || copy_body(body, archive) != expected ||
        std::filesystem::file_size(archive) != kBodySize) {
        // fail ends the process through std::exit, so both files have to be removed first.
        std::filesystem::remove(body);
        std::filesystem::remove(archive);
        fail("the copied body's digest disagrees with sha256sum, or sha256sum failed");
    }

    // This only registers the body; it runs inside run_benchmarks. The lambda holds body and
    // archive by reference, so both must still be alive then.
    benchmark::RegisterBenchmark("splice_copy/zelk", [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(copy_body(body, archive));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    // Wall-clock time is what makes the two comparable: work done in a separate sha256sum process
    // would not count towards this process's CPU time.
    benchmark::RegisterBenchmark("splice_copy/sha256sum", [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(zelk::bench::sha256sum_of(body));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

    const zelk::bench::RatioReporter reporter = zelk::bench::run_benchmarks(argc, argv);
    // The registered bodies read these files, so they can go only after run_benchmarks has
    // returned.
    std::filesystem::remove(body);
    std::filesystem::remove(archive);

    double zelk_time = reporter.time_of("splice_copy/zelk");
    double tool_time = reporter.time_of("splice_copy/sha256sum");
    // Also keeps zero out of the division below.
    if (zelk_time <= 0 || tool_time <= 0) fail("missing benchmark results");
    std::fflush(stdout);
    // Speed is the tool's time over the copy's, so higher is better: 400 ms against the tool's 360
    // ms gives 0.90x, and the 0.8x target allows the copy up to 1.25 times the tool's time.
    std::printf(
        "splice copy-and-hash of a %zu MiB body: zelk %.1f ms, sha256sum %.1f ms, speed %.2fx sha256sum "
        "(target >= 0.8x)\n",
        kBodySize >> 20, zelk_time, tool_time, tool_time / zelk_time);
    return 0;
}
