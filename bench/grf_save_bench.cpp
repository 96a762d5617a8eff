// GRF archive work against what a player would otherwise do or wait for, in one run:
//  - saving a 1 GiB archive with one changed entry against `cp` of the same file (and
//    against `cp` followed by `sync` of the copy, since a save forces its file to disk);
//  - saving queued entries with the deflate spread over the cores against one thread;
//  - 10,000 patch_file calls on a 400,000-entry archive against resolving the same names
//    by scanning the table, as a plain implementation would.
// All data is made in a temporary folder by the benchmark itself and removed at the end.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/byte_reader.h"
#include "base/text/ascii.h"
#include "base/zlib_stream.h"
#include "bench/bench_support.h"
#include "bench/large_grf.h"
#include "bench/quiet_stdout.h"
#include "formats/grf_header.h"
#include "formats/grf_reader.h"
#include "formats/grf_table.h"
#include "platform/positioned_file.h"

namespace {

using zelk::formats::GrfArchive;

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::size_t kLargeEntries = 1024;  // 1 GiB of blocks
// At one block each this is 48 MiB of input to deflate.
constexpr std::size_t kDeflateEntries = 48;
constexpr std::size_t kManyEntries = 400'000;
constexpr std::size_t kPatchCalls = 10'000;

// Ends the process, so code after a failed check runs only on success. std::exit does not unwind
// the stack, so the removal at the end of main is skipped.
void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

std::filesystem::path work_dir() {
    // The folder is created on the first call and its path kept for later ones; the process id
    // keeps runs at the same time apart.
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / fmt::format("zelk-grf-bench-{}", getpid());
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

std::filesystem::path make_large_archive() {
    auto path = work_dir() / "large.grf";
    zelk::bench::make_large_grf(path, kLargeEntries, 7);
    return path;
}

using zelk::bench::QuietStdout;

// system returns nonzero both when the shell cannot be started and when the command fails; either
// ends the benchmark.
void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) fail("failed: " + command);
}

void BM_SaveOneChangedEntry(benchmark::State& state) {
    // Built once, before the timed loop. The two cp benchmarks read this same large.grf, so this
    // one has to run before them.
    static const auto path = make_large_archive();
    // Raised on each pass, so the patched entry gets new bytes each time: all 1, then all 2, then
    // all 3.
    std::uint8_t round = 0;
    for (auto _ : state) {
        QuietStdout quiet;
        // Opening the archive is inside the timed part, so the figure covers open, patch and save
        // together.
        auto archive = zelk::formats::open_grf(path);
        if (!archive) fail(archive.error().to_string());
        archive->patch_file("data\\block0500.bin", std::vector<std::uint8_t>(4096, ++round));
        if (auto saved = archive->save(); !saved) fail(saved.error().to_string());
    }
}

void BM_CpSameFile(benchmark::State& state) {
    auto path = work_dir() / "large.grf";
    auto copy = work_dir() / "copy.grf";
    for (auto _ : state) run_command(fmt::format("cp '{}' '{}'", path.string(), copy.string()));
    // The copy goes after the loop, outside the timing.
    std::filesystem::remove(copy);
}

void BM_CpThenSyncSameFile(benchmark::State& state) {
    auto path = work_dir() / "large.grf";
    auto copy = work_dir() / "copy.grf";
    for (auto _ : state)
        run_command(fmt::format("cp '{}' '{}' && sync '{}'", path.string(), copy.string(), copy.string()));
    std::filesystem::remove(copy);
}

std::vector<std::vector<std::uint8_t>> deflate_contents() {
    std::vector<std::vector<std::uint8_t>> contents;
    // Seeds 11 to 58 give each entry its own content, the same in every run.
    for (std::size_t i = 0; i < kDeflateEntries; ++i) contents.push_back(zelk::bench::text_like_content(kBlockSize, 11 + i));
    return contents;
}

// Times creating, filling and saving a new archive. A thread count of 0 asks for all cores.
void save_queued(benchmark::State& state, unsigned threads) {
    // Shared by the parallel and the one-thread benchmark, so both deflate the same bytes and
    // neither times their making.
    static const auto contents = deflate_contents();
    auto path = work_dir() / fmt::format("deflate-{}.grf", threads);
    for (auto _ : state) {
        QuietStdout quiet;
        // Each pass starts without the archive that the one before it saved.
        std::filesystem::remove(path);
        auto archive = zelk::formats::create_grf(path);
        if (!archive) fail(archive.error().to_string());
        for (std::size_t i = 0; i < contents.size(); ++i)
            archive->patch_file(fmt::format("data\\text{}.txt", i), contents[i]);
        zelk::formats::GrfSaveOptions options;
        options.deflate_threads = threads;
        if (auto saved = archive->save(options); !saved) fail(saved.error().to_string());
    }
    std::filesystem::remove(path);
}

void BM_SaveQueuedParallel(benchmark::State& state) { save_queued(state, 0); }
void BM_SaveQueuedOneThread(benchmark::State& state) { save_queued(state, 1); }

zelk::formats::GrfEntryMap many_entries() {
    zelk::formats::GrfEntryMap entries;
    // Room for all names up front spares the map from rehashing while it fills.
    entries.reserve(kManyEntries);
    for (std::size_t i = 0; i < kManyEntries; ++i)
        entries.emplace(fmt::format("data\\texture\\folder{}\\item{:06}.bmp", i % 97, i), zelk::formats::GrfEntry{});
    return entries;
}

// The same names with their letters in upper case, so every call needs the case-blind match.
std::vector<std::string> patch_names(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        // 40,009 shares no factor with 400,000, so no index repeats within that many calls, and
        // the names are spread over the table: i = 1 gives 40,009 and i = 10 wraps to 90.
        std::size_t index = (i * 40'009) % kManyEntries;
        // Index 40,009 gives DATA/TEXTURE/FOLDER45/ITEM040009.BMP. The folder must use the same %
        // 97 as many_entries, or the name matches no entry; the slashes differ from the stored
        // names too.
        names.push_back(fmt::format("DATA/TEXTURE/FOLDER{}/ITEM{:06}.BMP", index % 97, index));
    }
    return names;
}

void BM_PatchFileCalls(benchmark::State& state) {
    static const auto entries = many_entries();
    static const auto names = patch_names(kPatchCalls);
    const std::vector<std::uint8_t> content(16, 'x');
    for (auto _ : state) {
        // Each pass needs a fresh archive so that patches do not pile up; building it from 400,000
        // entries is kept out of the time.
        state.PauseTiming();
        GrfArchive archive("many.grf", 0x200, entries);
        state.ResumeTiming();
        QuietStdout quiet;
        for (const auto& name : names) archive.patch_file(name, content);
        // Using the result keeps the compiler from treating the calls as dead code.
        benchmark::DoNotOptimize(archive.pending_patches().size());
    }
}

// What resolving by scanning the table costs per call; measured on 100 names and scaled.
void BM_ScanResolve100(benchmark::State& state) {
    static const auto entries = many_entries();
    static const auto names = patch_names(100);
    for (auto _ : state) {
        // Each name is copied because its slashes are replaced in place, and the static list must
        // stay as it is.
        for (std::string name : names) {
            std::replace(name.begin(), name.end(), '/', '\\');
            // The scan stops at the first match, and comparing lengths first rejects many names
            // without reading their letters.
            for (const auto& [stored, entry] : entries)
                if (stored.size() == name.size() && zelk::text::ascii_iequals(stored, name)) {
                    benchmark::DoNotOptimize(stored.data());
                    break;
                }
        }
    }
}

}  // namespace

// Wall time is used because the work of cp and of other threads is not in this thread's CPU time.
// The count is fixed because each pass handles 1 GiB. Benchmarks run in the order registered here.
BENCHMARK(BM_SaveOneChangedEntry)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpThenSyncSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SaveQueuedParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SaveQueuedOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PatchFileCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// One pass is enough for an estimate: it already makes 100 scans of the table.
BENCHMARK(BM_ScanResolve100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    // The times live in the reporter, so the work folder can go before the ratios are printed.
    const zelk::bench::RatioReporter reporter = zelk::bench::run_benchmarks(argc, argv);
    std::filesystem::remove_all(work_dir());

    // A benchmark left out by a command-line filter gives 0, which is why each divisor is checked
    // below. Prefixes are enough because no benchmark's name begins with another's.
    double save = reporter.time_of("BM_SaveOneChangedEntry");
    double cp = reporter.time_of("BM_CpSameFile");
    double cp_sync = reporter.time_of("BM_CpThenSyncSameFile");
    double parallel = reporter.time_of("BM_SaveQueuedParallel");
    double single = reporter.time_of("BM_SaveQueuedOneThread");
    double calls = reporter.time_of("BM_PatchFileCalls");
    double scan = reporter.time_of("BM_ScanResolve100");
    if (cp > 0) std::printf("save of a 1 GiB archive, one entry changed / cp: %.2fx (target <= 1.3x)\n", save / cp);
    if (cp_sync > 0) std::printf("save of a 1 GiB archive, one entry changed / cp + sync: %.2fx\n", save / cp_sync);
    // One thread's time is divided by the parallel time: 800 ms against 200 ms prints 4.00x.
    if (parallel > 0)
        std::printf("save of %zu queued 1 MiB entries, one deflate thread / all cores: %.2fx faster in parallel\n",
                    kDeflateEntries, single / parallel);
    // Printed as milliseconds, which holds because the benchmark is registered with that unit.
    std::printf("%zu patch_file calls on %zu entries: %.1f ms\n", kPatchCalls, kManyEntries, calls);
    // The scan covered 100 names, so it is scaled by 10,000 / 100 = 100: a 50 ms scan against 5 ms
    // of calls prints 1000x.
    if (calls > 0)
        std::printf("resolving the same names by scanning the table / hashed index: %.0fx\n",
                    scan * (kPatchCalls / 100.0) / calls);
    return 0;
}
