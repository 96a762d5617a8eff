// Inflating patch entries as the THOR and ZELK readers do, on one thread and on every core,
// against what a plain program would do with the same streams in the same run: zlib's
// uncompress into a buffer of the known size (THOR), and one single-threaded read +
// uncompress + MD5 pass over the entries (ZELK).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include "base/hash.h"
#include "bench_support.h"
#include "base/zlib_stream.h"
#include "formats/thor_patch.h"
#include "formats/zelk_archive.h"
#include "lib/thor_builder.h"
#include "lib/zelk_builder.h"

namespace {

// Measures how fast the THOR and ZELK readers inflate 64 MiB of entries, next to plain zlib loops
// over the same deflated streams. The streams are made once and packed into a THOR patch in memory
// and a ZELK archive on disk. Benchmarks are registered first as lambdas that refer to these
// objects, and run later in run_benchmarks, so the objects and the folder must last until it
// returns. The collected times are then turned into ratios. Missed targets are printed but do not
// change the exit code.
constexpr std::size_t kEntries = 32;
constexpr std::size_t kEntrySize = 2u << 20;

// Text-like content that deflates about as well as client data does (roughly 3:1).
std::vector<std::uint8_t> sample_content(std::uint64_t seed) { return zelk::bench::text_like_content(kEntrySize, seed); }

// The two vectors run in parallel: deflated[i] is the compressed form of contents[i].
struct Streams {
    std::vector<std::vector<std::uint8_t>> contents;
    std::vector<std::vector<std::uint8_t>> deflated;
};

// The index serves as the seed, so the entries differ from one another but are the same on every
// run. A failed deflate throws from value() and ends the program before anything is measured.
Streams make_streams() {
    Streams streams;
    for (std::size_t i = 0; i < kEntries; ++i) {
        streams.contents.push_back(sample_content(i));
        streams.deflated.push_back(zelk::deflate_level6(streams.contents.back()).value());
    }
    return streams;
}

// A fresh output buffer per entry, as our readers make one, but without zero-filling it.
void uncompress_into_new_buffer(const std::vector<std::uint8_t>& stream, std::size_t size) {
    // new without parentheses leaves the bytes uninitialized, whereas a vector of this size would
    // first write zeros over all 2 MiB.
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
    // Goes in as the capacity of the buffer and comes out as the number of bytes produced, so the
    // comparison with size below also catches a stream that ends early.
    uLongf length = size;
    if (::uncompress(out.get(), &length, stream.data(), stream.size()) != Z_OK || length != size) std::abort();
    // Makes the buffer count as used, so the compiler cannot drop the work as having no effect.
    benchmark::DoNotOptimize(out.get());
}

}  // namespace

int main(int argc, char** argv) {
    Streams streams = make_streams();
    const std::int64_t total = static_cast<std::int64_t>(kEntries * kEntrySize);

    zelk::tools::ThorBuilder thor = zelk::tools::ThorBuilder::merging();
    // Each entry is handed over with its ready deflated stream, so the readers and the plain
    // uncompress loops work on the same compressed bytes.
    for (std::size_t i = 0; i < kEntries; ++i)
        thor.add_entry({.name = fmt::format("data\\entry{}.txt", i), .content = streams.contents[i],
                        .stream = streams.deflated[i]});
    auto thor_bytes = thor.build().value();
    // One parse before any timing, so a patch that does not read back ends the program here
    // instead of aborting inside a benchmark.
    if (!zelk::formats::parse_thor_bytes(thor_bytes)) return 1;

    auto folder = std::filesystem::temp_directory_path() / fmt::format("zelk-inflate-bench-{}", getpid());
    std::filesystem::create_directories(folder);
    auto zelk_path = folder / "bench.zelk";
    zelk::tools::ZelkBuilder zelk_builder(2);
    for (std::size_t i = 0; i < kEntries; ++i)
        zelk_builder.add_entry({.name = fmt::format("entry{}", i), .content = streams.contents[i],
                                .stored = streams.deflated[i]});
    if (!zelk_builder.write(zelk_path)) return 1;
    // Opened once outside the timed loops; the extraction benchmarks therefore do not include
    // reading the archive's table.
    auto archive = zelk::formats::open_zelk_archive(zelk_path).value();

    // A thread count of 0 stands for every core. The lambda copies threads while taking the rest
    // by reference, because the loop variable is gone by the time the benchmarks run.
    for (unsigned threads : {1u, 0u}) {
        benchmark::RegisterBenchmark(threads == 1 ? "thor_inflate/zelk_one_thread" : "thor_inflate/zelk_all_cores",
                                     [&, threads](benchmark::State& state) {
                                         for (auto _ : state) {
                                             // The patch lives for one iteration, so allocating
                                             // and freeing all inflated entries is part of the
                                             // time.
                                             auto patch = zelk::formats::parse_thor_bytes(thor_bytes, {}, threads);
                                             if (!patch) std::abort();
                                             benchmark::DoNotOptimize(patch->entries.data());
                                         }
                                         // One iteration handles 32 entries of 2 MiB, that is
                                         // 67,108,864 bytes, whatever the thread count.
                                         state.SetBytesProcessed(state.iterations() * total);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
    }
    // Wall time is used here as in the threaded runs, since the processor time of the calling
    // thread would leave out the work of other threads and the ratios would not compare like with
    // like.
    benchmark::RegisterBenchmark("thor_inflate/uncompress", [&](benchmark::State& state) {
        for (auto _ : state)
            for (std::size_t i = 0; i < kEntries; ++i) uncompress_into_new_buffer(streams.deflated[i], kEntrySize);
        state.SetBytesProcessed(state.iterations() * total);
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

    // The patch holds every inflated entry until it is applied; this is uncompress doing the
    // same, so both pay for first touching the same amount of fresh memory.
    benchmark::RegisterBenchmark("thor_inflate/uncompress_kept", [&](benchmark::State& state) {
        for (auto _ : state) {
            // Declared inside the loop, so all 64 MiB are allocated, filled and given back in each
            // iteration, as with the parsed patch.
            std::vector<std::unique_ptr<std::uint8_t[]>> kept;
            for (std::size_t i = 0; i < kEntries; ++i) {
                kept.emplace_back(new std::uint8_t[kEntrySize]);
                uLongf length = kEntrySize;
                if (::uncompress(kept.back().get(), &length, streams.deflated[i].data(), streams.deflated[i].size()) !=
                        Z_OK ||
                    length != kEntrySize)
                    std::abort();
            }
            benchmark::DoNotOptimize(kept.data());
        }
        state.SetBytesProcessed(state.iterations() * total);
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    // What the applier does: every entry read, inflated and checked once.
    for (unsigned threads : {1u, 0u}) {
        benchmark::RegisterBenchmark(threads == 1 ? "zelk_extract/one_thread" : "zelk_extract/all_cores",
                                     [&, threads](benchmark::State& state) {
                                         for (auto _ : state) {
                                             auto extracted = zelk::formats::extract_entries(archive, {.threads = threads});
                                             // The result carries its error beside the contents,
                                             // so both are tested: a partial extraction would
                                             // otherwise count as a fast one.
                                             if (extracted.error || extracted.contents.size() != kEntries) std::abort();
                                             benchmark::DoNotOptimize(extracted.contents.data());
                                         }
                                         state.SetBytesProcessed(state.iterations() * total);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
    }
    benchmark::RegisterBenchmark("zelk_verify/read_inflate_md5", [&](benchmark::State& state) {
        for (auto _ : state) {
            for (const auto& entry : archive.entries) {
                // The file is opened anew for each entry. A failed open is caught by the read
                // below, which then returns -1 instead of the stored size.
                int descriptor = ::open(zelk_path.c_str(), O_RDONLY | O_CLOEXEC);
                std::vector<std::uint8_t> stored(entry.stored_size);
                if (::pread(descriptor, stored.data(), stored.size(), static_cast<off_t>(entry.data_offset)) !=
                    static_cast<ssize_t>(stored.size()))
                    std::abort();
                ::close(descriptor);
                std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[entry.original_size]);
                uLongf length = entry.original_size;
                if (::uncompress(out.get(), &length, stored.data(), stored.size()) != Z_OK) std::abort();
                // The digest is computed for its cost and not compared with anything; length is
                // the size uncompress reported.
                auto digest = zelk::Digest::of(zelk::Digest::Algorithm::Md5, std::span(out.get(), length));
                benchmark::DoNotOptimize(digest.data());
            }
        }
        state.SetBytesProcessed(state.iterations() * total);
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

    const zelk::bench::RatioReporter reporter = zelk::bench::run_benchmarks(argc, argv);
    // The read+inflate+MD5 benchmark opens the archive by path on each pass, so the folder can go
    // only after the runs are over.
    std::filesystem::remove_all(folder);

    double thor_ours = reporter.time_of("thor_inflate/zelk_one_thread");
    double thor_cores = reporter.time_of("thor_inflate/zelk_all_cores");
    // The library appends parts such as real_time to a registered name after a slash. The trailing
    // slash here tells this benchmark apart from uncompress_kept, which starts with the same text.
    double thor_plain = reporter.time_of("thor_inflate/uncompress/");
    double thor_kept = reporter.time_of("thor_inflate/uncompress_kept");
    double zelk_ours = reporter.time_of("zelk_extract/one_thread");
    double zelk_cores = reporter.time_of("zelk_extract/all_cores");
    double zelk_plain = reporter.time_of("zelk_verify/read_inflate_md5");
    // A benchmark left out, for instance by a filter on the command line, has no usable time.
    // Stopping here keeps the ratios below from dividing by zero.
    if (thor_ours <= 0 || thor_cores <= 0 || thor_plain <= 0 || thor_kept <= 0 || zelk_ours <= 0 || zelk_cores <= 0 ||
        zelk_plain <= 0) {
        std::fprintf(stderr, "missing benchmark results\n");
        return 1;
    }
    std::fflush(stdout);
    // The two figures run in opposite directions. Speed is plain time over reader time, so 90 ms
    // against 100 ms gives 90% and more is better; the figure for every core is reader time over
    // plain time, so 30 ms against 90 ms gives 0.33x and less is better.
    std::printf("THOR inflate of %zu x %zu MiB entries on one thread, all held: %.1f ms, uncompress holding them too "
                "%.1f ms, speed %.0f%% of uncompress (target >= 85%%); on every core %.1f ms (%.2fx of uncompress)\n",
                kEntries, kEntrySize >> 20, thor_ours, thor_kept, 100.0 * thor_kept / thor_ours, thor_cores,
                thor_cores / thor_kept);
    std::printf("  against uncompress freeing each buffer at once (%.1f ms): %.0f%%; the gap is the first touch of "
                "the memory the patch keeps\n",
                thor_plain, 100.0 * thor_plain / thor_ours);
    // Both ratios are reader time over plain time: 110 ms against 100 ms is 1.10x, just at the
    // target.
    std::printf("ZELK extraction of the same entries as the applier does it: one thread %.1f ms, one single-threaded "
                "read+inflate+MD5 pass %.1f ms, ratio %.2fx (target <= 1.1x); every core %.1f ms, ratio %.2fx (target "
                "well under 1x)\n",
                zelk_ours, zelk_plain, zelk_ours / zelk_plain, zelk_cores, zelk_cores / zelk_plain);
    return 0;
}
