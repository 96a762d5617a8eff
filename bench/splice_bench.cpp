// The splice applier's body copy (read, hash and write through one 1 MiB buffer) against
// sha256sum of the same body in the same run. Both read from the page cache after a
// warm-up pass; the copy also writes every byte into the archive file.
//
// Then the patch run on one large .zgp from a local nginx, with checksums on and off: how
// many bytes the run reads from the downloaded patch, as a multiple of its size (counted
// in the file layer). On a slow disk every pass over a patch costs about as much as its
// download.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/byte_reader.h"
#include "base/hash.h"
#include "bench/bench_support.h"
#include "bench/quiet_stdout.h"
#include "core/file_digest.h"
#include "core/patcher/patch_run_setup.h"
#include "core/patcher/patch_run.h"
#include "formats/splice_body.h"
#include "lib/grf_builder.h"
#include "lib/nginx_process.h"
#include "lib/splice_builder.h"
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

constexpr std::uint32_t kBenchTableSize = 1u << 20;

// The fields of a patch whose body is the file at body, its last kBenchTableSize bytes the
// new table behind its two sizes (written into the file here), so that every check of the
// copy passes and the copy does all that a real one does.
zelk::formats::SplicePatch table_body_patch(const std::filesystem::path& body) {
    using zelk::platform::PositionedFile;
    constexpr std::uint64_t table_start = kBodySize - 8 - kBenchTableSize;
    auto file = PositionedFile::open_read_write(body);
    if (!file) fail("cannot open the body");
    std::vector<std::uint8_t> sizes(8);
    zelk::store_u32le(sizes.data(), kBenchTableSize);
    zelk::store_u32le(sizes.data() + 4, 4 * kBenchTableSize);
    std::vector<std::uint8_t> table(kBenchTableSize);
    if (!file->write_all_at(table_start, sizes) || !file->read_exact_at(table_start + 8, table) || !file->close())
        fail("cannot write the table sizes into the body");

    zelk::formats::SplicePatch patch;
    patch.truncate_offset = zelk::formats::kGrfHeaderSize;
    const std::string_view magic = "Master of Magic";
    std::copy(magic.begin(), magic.end(), patch.new_header.begin());
    zelk::store_u32le(patch.new_header.data() + zelk::formats::kGrfTablePositionField,
                      static_cast<std::uint32_t>(table_start));
    zelk::store_u32le(patch.new_header.data() + zelk::formats::kGrfVersionField, zelk::formats::kGrfVersion200);
    patch.body_length = kBodySize;
    auto digest = zelk::core::digest_file(zelk::Digest::Algorithm::Sha256, body);
    if (!digest) fail("cannot hash the body");
    std::copy(digest->begin(), digest->end(), patch.body_sha256.begin());
    patch.after_state =
        zelk::formats::splice_state_digest(patch.new_header, kBenchTableSize, 4 * kBenchTableSize, table);
    return patch;
}

// One splice copy: the archive cut at its old end (here 0), the body appended and checked
// as the applier checks it (table_body_patch's fields make every check pass).
std::string copy_body(const std::filesystem::path& body, const std::filesystem::path& archive,
                      const zelk::formats::SplicePatch& patch) {
    using zelk::platform::PositionedFile;
    auto source = PositionedFile::open_read(body);
    auto destination = PositionedFile::open_read_write(archive);
    if (!source || !destination || !destination->set_length(0)) return {};
    auto checked =
        zelk::formats::check_splice_body(*source, patch, zelk::formats::SpliceBodyDestination{*destination, 0, archive});
    return checked ? zelk::formats::hex_digest(patch.body_sha256) : std::string{};
}

constexpr std::size_t kRunPatchEntry = 64ull * 1024 * 1024;

struct ReadRatio {
    double ratio = 0;
    double seconds = 0;
};

// One patch run over nginx with one .zgp that adds an incompressible entry of kRunPatchEntry
// bytes to a small archive; the bytes read from the downloaded patch per byte of it.
ReadRatio splice_run_read_ratio(bool verify_checksums) {
    namespace fs = std::filesystem;
    const fs::path root = bench_path(verify_checksums ? "run-checked" : "run-unchecked");
    const fs::path client = root / "client", site = root / "site", temporary = root / "tmp";
    for (const auto& folder : {client, site, temporary, root / "nginx"}) fs::create_directories(folder);
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = old_tmpdir ? old_tmpdir : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);

    auto before = zelk::tools::GrfBuilder().add_file("data\\small.txt", "small").build();
    zelk::tools::GrfEntryInput entry;
    entry.name = "data\\large.bin";
    entry.storage = zelk::tools::GrfStorage::Stored;
    std::mt19937_64 random(11);
    entry.content.resize(kRunPatchEntry);
    for (auto& byte : entry.content) byte = static_cast<std::uint8_t>(random());
    if (!before) fail("cannot build the archive");
    auto after = zelk::tools::append_to_grf(*before, {entry});
    if (!after) fail("cannot build the patched archive");
    auto write = [](const fs::path& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    };
    write(root / "before.grf", *before);
    write(root / "after.grf", *after);
    write(client / "data.grf", *before);
    if (!zelk::tools::write_splice_patch(root / "before.grf", root / "after.grf", "data.grf", site / "update.zgp"))
        fail("cannot write the splice patch");
    const auto checksum = zelk::core::sha256_file_hex(site / "update.zgp");
    if (!checksum) fail("cannot hash the splice patch");
    const double patch_size = static_cast<double>(fs::file_size(site / "update.zgp"));

    ReadRatio result;
    {
        zelk::tools::NginxProcess server(site, root / "nginx");
        zelk::core::Config config = zelk::core::default_config();
        config.app.game_directory = client.string();
        config.patcher.mirrors = {{"local", server.url(), 0}};
        config.patcher.verify_checksums = verify_checksums;
        zelk::bench::QuietStdout quiet;
        auto setup = zelk::core::PatchRunSetup::create(config);
        if (!setup) fail("cannot build the patch manager");
        zelk::platform::count_reads_for_testing(setup->download_dir / "update.zgp");
        const auto start = std::chrono::steady_clock::now();
        auto run = zelk::core::process_pending_patches(*setup, {{"update.zgp", *checksum, {}}},
                                                       [](auto, auto, auto, auto) {});
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.ratio = static_cast<double>(zelk::platform::counted_read_bytes()) / patch_size;
        zelk::platform::count_reads_for_testing(std::nullopt);
        if (!run) fail(run.error().to_string().c_str());
    }
    if (zelk::core::sha256_file_hex(client / "data.grf") != zelk::core::sha256_file_hex(root / "after.grf"))
        fail("the patch run did not produce the patched archive");
    if (old_tmpdir) ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else ::unsetenv("TMPDIR");
    fs::remove_all(root);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path body = zelk::bench::make_random_file("splice-bench-body", kBodySize, 7);
    std::filesystem::path archive = bench_path("archive.grf");
    std::ofstream(archive, std::ios::binary).put('\0');
    zelk::formats::SplicePatch patch = table_body_patch(body);
    std::string expected = zelk::bench::sha256sum_of(body);
    if (expected.size() != 64 || copy_body(body, archive, patch) != expected ||
        std::filesystem::file_size(archive) != kBodySize) {
        std::filesystem::remove(body);
        std::filesystem::remove(archive);
        fail("the copied body's digest disagrees with sha256sum, or sha256sum failed");
    }

    benchmark::RegisterBenchmark("splice_copy/zelk", [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(copy_body(body, archive, patch));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("splice_copy/sha256sum", [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(zelk::bench::sha256sum_of(body));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

    const zelk::bench::RatioReporter reporter = zelk::bench::run_benchmarks(argc, argv);
    std::filesystem::remove(body);
    std::filesystem::remove(archive);

    double zelk_time = reporter.time_of("splice_copy/zelk");
    double tool_time = reporter.time_of("splice_copy/sha256sum");
    if (zelk_time <= 0 || tool_time <= 0) fail("missing benchmark results");
    std::fflush(stdout);
    std::printf(
        "splice copy-and-hash of a %zu MiB body: zelk %.1f ms, sha256sum %.1f ms, speed %.2fx sha256sum "
        "(target >= 0.8x)\n",
        kBodySize >> 20, zelk_time, tool_time, tool_time / zelk_time);

    const ReadRatio checked = splice_run_read_ratio(true);
    const ReadRatio unchecked = splice_run_read_ratio(false);
    std::printf(
        "splice patch run on a %zu MiB .zgp: bytes read from the patch %.2fx its size with checksums on (target <= 2x, "
        "run %.2f s), %.2fx with them off (target <= 1x, run %.2f s)\n",
        kRunPatchEntry >> 20, checked.ratio, checked.seconds, unchecked.ratio, unchecked.seconds);
    return 0;
}
