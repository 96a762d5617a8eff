// The headless patch run on a client-sized case: 50 patches (THOR and ZELK, about 190 MB)
// from a local nginx into a 1 GiB archive, with the time split into download, checksum,
// apply and save, and the save set against a plain copy of the archive (cp, and cp with
// sync, since a save forces its file to disk). The full run is timed as the player sees it;
// the split comes from a second pass over the same steps one phase at a time. Everything is
// made in a temporary folder by the benchmark and removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "base/log.h"
#include "bench/bench_support.h"
#include "bench/large_grf.h"
#include "bench/quiet_stdout.h"
#include "core/apply/apply_context.h"
#include "core/apply/patch_apply.h"
#include "core/file_digest.h"
#include "core/headless_run.h"
#include "core/patcher/patch_list_fetch.h"
#include "core/patcher/patch_run_setup.h"
#include "lib/nginx_process.h"
#include "lib/signing_key_pair.h"
#include "lib/thor_builder.h"
#include "lib/zelk_builder.h"

namespace {

namespace fs = std::filesystem;
using zelk::bench::QuietStdout;

// Blocks of 1 MiB each, so 1024 make 1 GiB of entry data. The patches replace blocks 0 to 99, so
// this must stay at least twice kPatches.
constexpr std::size_t kArchiveBlocks = 1024;  // 1 GiB
constexpr std::size_t kPatches = 50;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Ends the process through std::exit, so nothing after a failed check runs and callers can
// dereference the checked value on the next line.
void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// Measures wall time, not processor time, so a step that waits for a child process, the disk or
// the network is charged for the wait.
double seconds_of(const std::function<void()>& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Blocks until the shell is done, so a timed command is measured whole. A chain joined with &&
// gives zero when every part succeeded.
void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) fail("failed: " + command);
}

// Takes one 64-bit draw per byte and keeps its low eight bits. The same seed gives the same bytes,
// so patch contents repeat from run to run.
std::vector<std::uint8_t> random_content(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Patch i: three incompressible 1 MiB entries (two of them replacing blocks of the archive)
// and two text-like ones; even patches are THOR merges, odd ones ZELK archives.
std::string make_patch(std::size_t i, const fs::path& folder) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;
    // Patch 7 replaces blocks 14 and 15, and the last one, 49, blocks 98 and 99, so no two patches
    // touch the same block. The seed bases are 100 apart and i stays below 50, so no two entries
    // share a seed; a patch 100 would start at seed 200, which patch 0 already uses.
    entries.emplace_back(zelk::bench::large_grf_entry_name(i * 2), random_content(kMiB, 100 + i));
    entries.emplace_back(zelk::bench::large_grf_entry_name(i * 2 + 1), random_content(kMiB, 200 + i));
    entries.emplace_back(fmt::format("data\\new\\asset{:03}.bin", i), random_content(kMiB, 300 + i));
    entries.emplace_back(fmt::format("data\\new\\text{:03}a.txt", i), zelk::bench::text_like_content(kMiB, 400 + i));
    entries.emplace_back(fmt::format("data\\new\\text{:03}b.txt", i), zelk::bench::text_like_content(kMiB, 500 + i));
    const bool thor = i % 2 == 0;
    // Padding to three digits makes name order the patch order: 7 gives 007-update.zelk and 8
    // gives 008-update.thor.
    const std::string name = fmt::format("{:03}-update.{}", i, thor ? "thor" : "zelk");
    tl::expected<void, std::string> written;
    if (thor) {
        auto builder = zelk::tools::ThorBuilder::merging("data.grf");
        for (const auto& [entry, content] : entries) builder.add_file(entry, content);
        written = builder.write(folder / name);
    } else {
        zelk::tools::ZelkBuilder builder;
        for (const auto& [entry, content] : entries) builder.add_file(entry, content);
        written = builder.write(folder / name);
    }
    if (!written) fail(written.error());
    return name;
}

}  // namespace

int main() {
    // The process id keeps simultaneous runs in separate folders. The path is worked out before
    // TMPDIR is pointed inside it, so temporary files that honour TMPDIR later land under root and
    // go with it.
    const fs::path root = fs::temp_directory_path() / fmt::format("zelk-headless-bench-{}", getpid());
    const fs::path client = root / "client", site = root / "site", temporary = root / "tmp";
    for (const auto& folder : {client, site, temporary, root / "nginx"}) fs::create_directories(folder);
    ::setenv("TMPDIR", temporary.c_str(), 1);
    const fs::path archive = client / "data.grf", pristine = root / "pristine.grf", copy = root / "copy.grf";

    std::printf("making a %zu MiB archive and %zu patches...\n", kArchiveBlocks, kPatches);
    std::fflush(stdout);
    zelk::bench::make_large_grf(archive, kArchiveBlocks, 3);
    std::vector<std::future<std::string>> building;
    std::vector<std::string> names;
    // Building six at a time bounds the threads and the memory held by patch contents: 50 patches
    // make eight full batches and one of two. Futures are read in the order they were started, not
    // the order they finish, so names stays in patch order.
    for (std::size_t first = 0; first < kPatches; first += 6) {
        for (std::size_t i = first; i < std::min(kPatches, first + 6); ++i)
            building.push_back(std::async(std::launch::async, make_patch, i, site));
        for (auto& name : building) names.push_back(name.get());
        building.clear();
    }
    std::uint64_t patch_bytes = 0;
    std::string list;
    for (const auto& name : names) {
        const auto digest = zelk::core::sha256_file_hex(site / name);
        if (!digest) fail("cannot hash " + name);
        patch_bytes += fs::file_size(site / name);
        list += fmt::format("{} {} {}\n", name, *digest, fs::file_size(site / name));
    }
    { std::FILE* out = std::fopen((site / "patchlist.txt").c_str(), "wb"); std::fputs(list.c_str(), out); std::fclose(out); }
    const auto key = zelk::tools::SigningKeyPair::generate();
    // Signed after the list is written and closed, so the signature covers its final bytes; the
    // matching public key goes into the configuration below.
    key.sign_file(site / "patchlist.txt");
    zelk::tools::NginxProcess server(site, root / "nginx");

    zelk::core::Config config = zelk::core::default_config();
    config.app.game_directory = client.string();
    config.patcher.mirrors = {{"local", server.url(), 0}};
    config.patcher.patch_list_url = server.url() + "/patchlist.txt";
    config.patcher.signing_public_key = key.public_key_text();

    // A plain copy of the archive (kept as the pristine state for the second pass).
    const double copy_time = seconds_of([&] { run_command(fmt::format("cp '{}' '{}'", archive.string(), pristine.string())); });
    const double copy_sync_time = seconds_of(
        [&] { run_command(fmt::format("cp '{}' '{}' && sync '{}'", archive.string(), copy.string(), copy.string())); });
    fs::remove(copy);

    // The full run, as the player starts it.
    std::size_t saves = 0;
    const double total_time = seconds_of([&] {
        // Has to exist before the run starts, because the saves are counted from the messages it
        // collects. That counting is inside the timed step.
        zelk::log::Capture capture;
        {
            QuietStdout quiet;
            if (auto done = zelk::core::run_headless(config, std::nullopt); !done) fail(done.error().to_string());
        }
        for (const auto& line : capture.messages(zelk::log::Level::Info, "zelk_formats::grf"))
            if (line.starts_with("GRF save completed")) ++saves;
    });

    // The same steps one phase at a time, from the pristine archive.
    fs::rename(pristine, archive);
    // The rename above put the unpatched archive back. This record has to go too, because the
    // second pass needs all 50 patches pending again and stops if fewer come back.
    fs::remove(client / ".patch_cache" / "applied_patches.txt");
    double download_time = 0, checksum_time = 0, apply_time = 0, save_time = 0;
    {
        // Covers the whole second pass; standard output is restored when the block ends, before
        // the report. Failures go to stderr and stay visible.
        QuietStdout quiet;
        auto setup = zelk::core::PatchRunSetup::create(config);
        if (!setup) fail(setup.error().to_string());
        auto pending = zelk::core::fetch_patch_list(setup->patch_list);
        if (!pending || pending->size() != kPatches) fail("the list did not come back whole");
        // Setup and the fetch of the list stay outside the timers, as does creating the apply
        // context below, so the four phases do not cover everything that total_time does.
        download_time = seconds_of([&] {
            for (const auto& entry : *pending)
                if (auto got = setup->downloader.download_with_mirrors(entry.file_name, setup->work_dir / entry.file_name,
                                                                          [](std::uint64_t, std::uint64_t) {});
                    !got)
                    fail(got.error().to_string());
        });
        checksum_time = seconds_of([&] {
            for (const auto& entry : *pending)
                if (zelk::core::sha256_file_hex(setup->work_dir / entry.file_name).value_or("") != entry.checksum)
                    fail("checksum mismatch for " + entry.file_name);
        });
        // One context is shared by all the patches and flushed once after the last, which lets the
        // save be timed as a phase of its own.
        auto context = zelk::core::ApplyContext::create(config);
        if (!context) fail(context.error().to_string());
        apply_time = seconds_of([&] {
            for (const auto& entry : *pending)
                if (auto applied = zelk::core::apply_patch_file(setup->work_dir / entry.file_name, *context); !applied)
                    fail(applied.error().to_string());
        });
        save_time = seconds_of([&] {
            if (auto saved = zelk::core::flush_grfs(*context); !saved) fail(saved.error().to_string());
        });
    }
    const double archive_mib = static_cast<double>(fs::file_size(archive)) / kMiB;
    fs::remove_all(root);

    const double phases = download_time + checksum_time + apply_time + save_time;
    // Percent of the four phases together, not of total_time: 2 s out of a sum of 8 s gives 25.
    const auto share = [&](double part) { return 100.0 * part / phases; };
    std::printf("headless patch: %zu patches (%.0f MiB) into a %zu MiB archive (%.0f MiB after): %.2f s in one run\n",
                kPatches, static_cast<double>(patch_bytes) / kMiB, kArchiveBlocks, archive_mib, total_time);
    std::printf("  split by phase: download %.2f s (%.0f%%), checksum %.2f s (%.0f%%), apply %.2f s (%.0f%%), "
                "save %.2f s (%.0f%%); phases together %.2f s\n",
                download_time, share(download_time), checksum_time, share(checksum_time), apply_time, share(apply_time),
                save_time, share(save_time), phases);
    // A ratio above 1 means the save was slower: 3 s against a 1.5 s cp prints 2.00x.
    std::printf("  save against a plain copy of the archive: cp %.2f s -> ratio %.2fx cp; cp + sync %.2f s -> ratio "
                "%.2fx cp+sync\n",
                copy_time, save_time / copy_time, copy_sync_time, save_time / copy_sync_time);
    std::printf("  archive saves in the full run: %zu (each touched archive is written once)\n", saves);
    // The exit status doubles as a check: 50 patches into one archive must log one save, so none
    // at all, or one per patch, ends with 1.
    return saves == 1 ? 0 : 1;
}
