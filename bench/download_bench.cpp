// Downloads from a local nginx, measured as whole processes side by side: the patcher's
// downloader (through zelk-fetch) against curl and aria2c on the same files in the same run.
// Prints throughput, CPU time and peak memory ratios, and the cost of making every journaled
// chunk durable before its journal line.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "lib/nginx_process.h"
#include "platform/exe_path.h"
#include "platform/temp_dir.h"

// POSIX leaves this declaration to the program; passing it on gives each child this process's
// environment.
extern char** environ;

namespace {

constexpr std::size_t mebibyte = 1024 * 1024;
// An odd count gives a true middle run: costs[3 / 2] is the second of three.
constexpr int repetitions = 3;

// What one child process cost. status stays -1 when the process could not be started or did not
// exit normally.
struct ProcessCost {
    double seconds = 0;
    double cpu_seconds = 0;  // user + sys
    double peak_mebibytes = 0;
    int status = -1;
};

// Runs a command to its end with its output discarded; wall time, CPU time and peak RSS from wait4.
ProcessCost run(const std::vector<std::string>& command) {
    // The argument array only points into command's strings, so command must stay unchanged until
    // the spawn; the list has to end with a null pointer.
    std::vector<char*> arguments;
    for (const auto& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn and is read after wait4, so process start-up and exit
    // count for every tool alike.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    ProcessCost cost;
    // posix_spawnp looks up a name without a slash in PATH, which finds curl and aria2c, while
    // zelk-fetch is given by its full path.
    if (posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ) != 0) return cost;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Seconds and microseconds are summed apart and then joined: 1.7 s user and 0.6 s system give
    // 1 + 1,300,000 / 1e6 = 2.3 s.
    cost.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux reports ru_maxrss in KiB, so 1024 turns it into MiB.
    cost.peak_mebibytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // An exit code exists only after a normal exit; a child ended by a signal gives -1.
    cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return cost;
}

// The median run by wall time, the output removed after each run.
ProcessCost median_run(const std::vector<std::string>& command, const std::filesystem::path& output,
                       int times = repetitions) {
    std::vector<ProcessCost> costs;
    for (int i = 0; i < times; ++i) {
        std::error_code ignored;
        // Removing the file first makes each run begin without the output of an earlier one; the
        // removal lies outside the time that run() takes.
        std::filesystem::remove(output, ignored);
        costs.push_back(run(command));
        if (costs.back().status != 0) std::fprintf(stderr, "warning: %s exited with %d\n", command[0].c_str(), costs.back().status);
        std::filesystem::remove(output, ignored);
    }
    // The whole record of the middle run is returned, so its CPU time and peak memory belong to
    // the same run as its wall time and are not medians of their own.
    std::sort(costs.begin(), costs.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    return costs[costs.size() / 2];
}

// Writes `size` bytes in 2 MiB pieces, optionally forcing the data to disk after each piece
// as the chunked path does before every journal line; returns the seconds taken.
double write_pieces(const std::filesystem::path& path, std::size_t size, bool sync_each) {
    // Whole pieces are written, so size should be a multiple of 2 MiB: 1024 MiB makes 512 pieces.
    std::vector<char> piece(2 * mebibyte, 'x');
    const auto start = std::chrono::steady_clock::now();
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t offset = 0; offset < size; offset += piece.size()) {
        if (::pwrite(descriptor, piece.data(), piece.size(), static_cast<off_t>(offset)) < 0) break;
        // With sync_each each piece reaches the disk before the next is written. The sync after
        // the loop runs in both modes, so both times include getting the data to disk.
        if (sync_each) ::fdatasync(descriptor);
    }
    ::fdatasync(descriptor);
    ::close(descriptor);
    // Taken before the file is removed, so the deletion is not part of the figure.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(path);
    return seconds;
}

}  // namespace

int main() {
    const auto temporary = zelk::platform::temp_dir();
    if (!temporary) return 1;
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and pattern
    // holds the real folder name afterwards.
    std::string pattern = (*temporary / "zelk-download-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const std::filesystem::path work = pattern;
    const std::filesystem::path root = work / "root";
    const std::filesystem::path prefix = work / "nginx";
    const std::filesystem::path out = work / "out";
    for (const auto& folder : {root, prefix, out}) std::filesystem::create_directories(folder);

    // The tool is found from this program's own place in the build tree: for /b/bench/x it is
    // /b/tools/zelk-fetch.
    const std::filesystem::path fetch = zelk::platform::exe_path().value().parent_path().parent_path() / "tools" / "zelk-fetch";
    struct Sized {
        std::string name;
        std::size_t size;
    };
    // Sizes are multiples of 1 MiB, as make_random_file requires. The size is also passed as the
    // seed, so the files differ in content.
    const std::vector<Sized> files = {{"tiny.bin", 1024 * 1024}, {"256m.bin", 256 * mebibyte},
                                      {"1g.bin", 1024 * mebibyte}, {"2g.bin", 2048 * mebibyte}};
    for (const auto& file : files) {
        // A rename moves even the 2 GiB file without copying it, but needs both temporary folders
        // on one file system.
        std::filesystem::rename(zelk::bench::make_random_file(file.name, file.size, file.size), root / file.name);
    }
    // This location serves the same files with ranges turned off by max_ranges 0 while its header
    // still announces them, so a client that asks for a range gets the whole file.
    zelk::tools::NginxProcess nginx(root, prefix,
                                    "    location /ignores/ { alias " + root.string() +
                                        "/; max_ranges 0; add_header Accept-Ranges bytes; }\n");
    const std::string base = nginx.url();
    const auto dest = [&](const std::string& name) { return (out / name).string(); };
    // The destination is passed twice: to the tool as its output and to median_run as the file to
    // remove around each run.
    const auto ours = [&](const std::string& location, const std::string& name) {
        return median_run({fetch.string(), base + location, name, dest(name)}, dest(name));
    };
    const auto curl = [&](const std::string& location, const std::string& name) {
        return median_run({"curl", "-s", "-o", dest(name), base + location + "/" + name}, dest(name));
    };

    // With a 1 MiB file the peak is mostly the program's own footprint; it is subtracted from the
    // later peaks.
    const ProcessCost baseline = ours("", "tiny.bin");
    const ProcessCost stream = ours("/noranges", "1g.bin");
    const ProcessCost stream_curl = curl("/noranges", "1g.bin");
    const ProcessCost chunked = ours("", "1g.bin");
    const ProcessCost chunked_curl = curl("", "1g.bin");
    // Four connections and a 2 MiB minimum split. Overwriting is allowed and renaming is off so
    // that the output lands on the path median_run removes.
    const ProcessCost aria = median_run({"aria2c", "-q", "-x4", "-s4", "-k2M", "--allow-overwrite=true",
                                         "--auto-file-renaming=false", "-d", out.string(), "-o", "1g.bin",
                                         base + "/1g.bin"},
                                        dest("1g.bin"));
    // The same two modes at 256 MiB and 2 GiB show whether peak memory grows with the file.
    const ProcessCost chunked_256 = ours("", "256m.bin");
    const ProcessCost chunked_2g = ours("", "2g.bin");
    const ProcessCost stream_256 = ours("/noranges", "256m.bin");
    const ProcessCost stream_2g = ours("/noranges", "2g.bin");
    const ProcessCost ignored_ranges = ours("/ignores", "1g.bin");

    // The CPU figures come from 1g.bin, so the seconds are already per GiB; this has to change
    // along with that file's size.
    const double gib = 1.0;
    fmt::print("baseline zelk-fetch (1 MiB file): peak {:.1f} MiB\n", baseline.peak_mebibytes);
    // The other tool's time is divided by ours, so above 1 means zelk is faster: curl at 4 s and
    // zelk at 2 s print 2.00x.
    fmt::print("stream 1 GiB:   zelk {:.2f} s, curl {:.2f} s -> throughput ratio {:.2f}x curl (target >= 0.8)\n",
               stream.seconds, stream_curl.seconds, stream_curl.seconds / stream.seconds);
    fmt::print("chunked 1 GiB:  zelk {:.2f} s, aria2c -x4 -s4 -k2M {:.2f} s, curl {:.2f} s -> {:.2f}x aria2c (target >= 0.8), "
               "{:.2f}x curl (target >= 0.7)\n",
               chunked.seconds, aria.seconds, chunked_curl.seconds, aria.seconds / chunked.seconds,
               chunked_curl.seconds / chunked.seconds);
    fmt::print("peak memory growth over baseline (chunked target <= 16 MiB, stream <= 4 MiB):\n");
    for (const auto& [label, cost] : {std::pair{"chunked 256 MiB", chunked_256}, std::pair{"chunked 1 GiB", chunked},
                                      std::pair{"chunked 2 GiB", chunked_2g}, std::pair{"stream 256 MiB", stream_256},
                                      std::pair{"stream 1 GiB", stream}, std::pair{"stream 2 GiB", stream_2g},
                                      std::pair{"chunked, server ignores Range", ignored_ranges}}) {
        // The plus sign is forced so that growth and shrinkage are easy to tell apart: a peak of
        // 20 over a baseline of 8 prints +12.0 MiB.
        fmt::print("  {:<30} {:+.1f} MiB (peak {:.1f} MiB)\n", label, cost.peak_mebibytes - baseline.peak_mebibytes,
                   cost.peak_mebibytes);
    }
    // Here our cost is divided by curl's, so lower is better, the reverse of the throughput
    // ratios.
    fmt::print("CPU per GiB (user+sys): zelk chunked {:.2f} s, zelk stream {:.2f} s, curl {:.2f} s -> {:.2f}x and {:.2f}x curl "
               "(target <= 1.5)\n",
               chunked.cpu_seconds / gib, stream.cpu_seconds / gib, stream_curl.cpu_seconds / gib,
               chunked.cpu_seconds / stream_curl.cpu_seconds, stream.cpu_seconds / stream_curl.cpu_seconds);
    // Both calls can use one path because write_pieces removes its file before it returns.
    const double plain = write_pieces(out / "sync.bin", 1024 * mebibyte, false);
    const double synced = write_pieces(out / "sync.bin", 1024 * mebibyte, true);
    fmt::print("journal durability (the chunked figures above include it; the downloader batches its syncs every "
               "150 ms): 1 GiB in 2 MiB pieces, one sync at the end {:.2f} s, a sync per piece {:.2f} s -> {:.2f}x\n",
               plain, synced, synced / plain);

    std::error_code ignored;
    // The error_code overload does not throw on a file system error, so a failed clean-up leaves
    // the exit code at 0.
    std::filesystem::remove_all(work, ignored);
    return 0;
}
