// The news feed's reader on the largest feed the program accepts: 289,000 short items just
// under the 8 MiB body cap. The checked parse (duplicate keys refused in the document and in
// every item) against the JSON library's own parse of the same text, which checks nothing.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "core/json/json_document.h"
#include "core/services/news_feed.h"

namespace {

// An item is 28 bytes, and all but the first have a comma before them. With 24 bytes of opening
// and 2 of closing the feed is 8,381,025 bytes against a cap of 8,388,608, which leaves room for
// 261 more items.
constexpr std::size_t items = 289'000;
// The news feed's body cap.
constexpr std::size_t max_feed = 8 * 1024 * 1024;

std::string largest_feed() {
    std::string text = R"({"success":true,"data":[)";
    for (std::size_t i = 0; i < items; ++i) {
        if (i > 0) text += ',';
        text += R"({"title":"t","category":"c"})";
    }
    text += "]}";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string feed = largest_feed();
    if (feed.size() > max_feed) {
        std::fprintf(stderr, "the feed (%zu bytes) is larger than the cap\n", feed.size());
        return 1;
    }
    // Read once before any timing, so that the benchmarks measure a full read of every item and
    // not an early refusal.
    auto checked = zelk::core::parse_news_document(feed);
    if (!checked || checked->size() != items) {
        std::fprintf(stderr, "the feed does not read as %zu items\n", items);
        return 1;
    }

    // Registering only stores the lambda; it runs inside run_benchmarks, so feed, captured by
    // reference, has to outlive that call. The parsed value is destroyed within its iteration, so
    // freeing it is part of the time.
    benchmark::RegisterBenchmark("news/library_parse", [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(feed));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed.size()));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("news/checked_parse", [&](benchmark::State& state) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(zelk::core::parse_json_document(feed, zelk::core::DuplicateKeys::Refuse, "data"));
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed.size()));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("news/whole_reader", [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(zelk::core::parse_news_document(feed));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed.size()));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

    const zelk::bench::RatioReporter reporter = zelk::bench::run_benchmarks(argc, argv);
    const double library = reporter.time_of("news/library_parse");
    const double parsed = reporter.time_of("news/checked_parse");
    const double whole = reporter.time_of("news/whole_reader");
    // A time of zero or less counts as missing; stopping here also keeps the ratio below from
    // dividing by zero.
    if (library <= 0 || parsed <= 0 || whole <= 0) {
        std::fprintf(stderr, "missing benchmark results\n");
        return 1;
    }
    std::fflush(stdout);
    // A checked parse of 60 ms against a plain one of 40 ms prints 1.50x. The target is shown for
    // the reader and does not affect the exit status.
    std::printf("news feed of %zu items, %.2f MiB: checked parse %.1f ms, %.2fx the library's plain parse %.1f ms "
                "(target <= 2x); with the items read into records %.1f ms\n",
                items, static_cast<double>(feed.size()) / (1024 * 1024), parsed, parsed / library, library, whole);
    return 0;
}
