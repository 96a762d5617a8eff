// The client services the window calls: the server check with its four checks at the same
// time (against the slowest single check and against their sum), and the client check on a
// 50 MiB executable with 200 mounts (against sha256sum of the same executable).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_support.h"
#include "bench/quiet_stdout.h"
#include "core/services/client_checker.h"
#include "core/services/server_checker.h"

namespace {

using namespace std::chrono_literals;

// Checks that the server and client checks give right answers, then measures what they cost. Four
// loopback servers and a resolver with a fixed delay make each server check take a known time, so
// checks run side by side should take about one delay and not four. A generated game folder gives
// the client check a large executable to hash and many small archives to find. Each check is run
// once and compared with known values before it is timed. The servers and the folder must outlive
// the benchmark runs, whose lambdas refer to them.
constexpr auto delay = 200ms;
constexpr std::size_t exe_size = 50ull * 1024 * 1024;
constexpr int mounts = 200;

// Returns the listening socket and puts its port into the argument. The address is left with port
// 0, so the system picks a free one, and getsockname reads back which.
int loopback_listener(std::uint16_t& port) {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters and stops at the first failure: the socket must be bound before it
    // listens, and the port is known once it is bound.
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, 64) != 0 || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        std::exit(1);
    }
    port = ntohs(address.sin_port);
    return socket;
}

// Accepts and closes connections until stopped; with `document`, answers each one after the
// delay with that status document.
class LoopbackServer {
public:
    // The socket is listening before the thread starts, so port() is valid and connections are
    // accepted into the queue as soon as the constructor returns. The thread holds this, so the
    // object must stay where it is.
    explicit LoopbackServer(bool document) : document_(document) {
        listener_ = loopback_listener(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        // Set before the shutdown, which wakes a thread blocked in accept: the loop then finds the
        // flag and ends. The listener is closed after the join, so its descriptor number cannot be
        // reused while the thread still waits on it.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        while (!stopping_) {
            int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept goes back to the loop condition, which is how the shutdown in the
            // destructor ends the loop.
            if (peer < 0) continue;
            // Without a document the connection is closed straight away; being accepted is all
            // those servers offer.
            if (document_) {
                char request[4096];
                (void)::recv(peer, request, sizeof request, 0);
                // One thread serves connections in turn, so a second request arriving together
                // with the first would wait about 400 ms. The benchmarks should not ask for
                // overlapping documents.
                std::this_thread::sleep_for(delay);
                const std::string body = R"({"players": 1234})";
                // The length is taken from the body, 17 bytes here, so the two stay in step when
                // the document changes.
                const std::string answer = fmt::format(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                    body.size(), body);
                (void)::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            ::close(peer);
        }
    }

    bool document_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the destructor writes it on one thread while serve reads it on another.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

zelk::core::SocketAddress loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return zelk::core::SocketAddress::from(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// A game folder with a 50 MiB executable, 200 mounted archives and their DATA.INI.
std::filesystem::path make_game_folder() {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / fmt::format("zelk-services-bench-{}", getpid());
    std::filesystem::create_directories(folder);
    // The file is made under its own name and then moved into the folder by a rename, which works
    // within one file system.
    std::filesystem::path exe = zelk::bench::make_random_file("services-bench-exe", exe_size, 7);
    std::filesystem::rename(exe, folder / "Ragnarok.exe");
    std::ofstream data_ini(folder / "DATA.INI", std::ios::binary);
    data_ini << "[Data]\r\n";
    // Writes lines from 0=archive000.grf to 199=archive199.grf, with a three-byte file for each,
    // so the time of the client check comes from the number of mounts and not from their size.
    for (int i = 0; i < mounts; ++i) {
        const std::string name = fmt::format("archive{:03}.grf", i);
        data_ini << i << "=" << name << "\r\n";
        std::ofstream(folder / name, std::ios::binary) << "GRF";
    }
    std::ofstream(folder / "setup.exe", std::ios::binary) << "MZ";
    return folder;
}

}  // namespace

int main(int argc, char** argv) {
    LoopbackServer login(false), character(false), map(false), status(true);
    zelk::core::ServerCheckOptions options;
    // Name resolution that takes the delay, as a slow resolver would.
    options.resolver = [&](const std::string& host, std::uint16_t)
        -> tl::expected<std::vector<zelk::core::SocketAddress>, std::string> {
        std::this_thread::sleep_for(delay);
        const std::uint16_t port = host == "login.bench" ? login.port() : host == "char.bench" ? character.port() : map.port();
        return std::vector<zelk::core::SocketAddress>{loopback(port)};
    };
    zelk::core::Config config = zelk::core::default_config();
    config.server = zelk::core::ServerConfig{"login.bench", 1, "char.bench", 2, "map.bench", 3};
    config.ui.server_status_url = fmt::format("http://127.0.0.1:{}/status", status.port());

    auto servers = zelk::core::check_servers(config, options);
    // Besides the three online flags, the player count must equal the 1234 of the status document,
    // which proves that the document was fetched and parsed.
    if (!servers || !servers->login_online || !servers->char_online || !servers->map_online || servers->players != 1234u) {
        std::fprintf(stderr, "the server check does not see the loopback servers\n");
        return 1;
    }

    std::filesystem::path game = make_game_folder();
    zelk::core::Config client_config = zelk::core::default_config();
    client_config.app.game_directory = game.string();
    client_config.app.client_exe = "Ragnarok.exe";
    client_config.patcher.target_grf = "archive000.grf";
    // Optional so that the result can be filled inside the block that silences the log and read
    // after it. One dereference reaches the result, the arrow then its status.
    std::optional<zelk::core::CoreResult<zelk::core::ClientStatus>> client;
    {
        zelk::bench::QuietStdout quiet;
        client = zelk::core::check_client(client_config);
    }
    // The digest is compared with that of the sha256sum tool, and the count must be 201, one more
    // than the mounts, so a check that skips archives is not timed.
    if (!*client || (*client)->client_exe_sha256 != zelk::bench::sha256sum_of(game / "Ragnarok.exe") ||
        (*client)->files_checked != mounts + 1) {
        std::fprintf(stderr, "the client check disagrees with sha256sum or missed mounts\n");
        std::filesystem::remove_all(game);
        return 1;
    }

    // A fixed five iterations are enough where a delay of 200 ms dominates: about one second per
    // benchmark if the checks overlap.
    benchmark::RegisterBenchmark("servers/check_servers", [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(zelk::core::check_servers(config, options));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    benchmark::RegisterBenchmark("servers/one_server", [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(zelk::core::check_server("login.bench", 1, options));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    benchmark::RegisterBenchmark("servers/status_document", [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(zelk::core::fetch_player_count(config.ui.server_status_url, options));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    benchmark::RegisterBenchmark("client/check_client", [&](benchmark::State& state) {
        // Placed before the loop, so redirecting the output is not timed, and undone on return, so
        // the benchmark report itself stays visible.
        zelk::bench::QuietStdout quiet;
        for (auto _ : state) benchmark::DoNotOptimize(zelk::core::check_client(client_config));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * exe_size));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("client/sha256sum", [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(zelk::bench::sha256sum_of(game / "Ragnarok.exe"));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * exe_size));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

    const zelk::bench::RatioReporter reporter = zelk::bench::run_benchmarks(argc, argv);
    std::filesystem::remove_all(game);

    const double together = reporter.time_of("servers/check_servers");
    const double server = reporter.time_of("servers/one_server");
    const double document = reporter.time_of("servers/status_document");
    const double checked = reporter.time_of("client/check_client");
    const double tool = reporter.time_of("client/sha256sum");
    if (together <= 0 || server <= 0 || document <= 0 || checked <= 0 || tool <= 0) {
        std::fprintf(stderr, "missing benchmark results\n");
        return 1;
    }
    const double slowest = std::max(server, document);
    // The login, char and map checks are set up alike, so one measured server stands for all
    // three. With 200.5 ms per server, 201 ms for the document and 205 ms together, the sum is
    // 802.5 ms and the ratios are 1.02x the slowest and 0.26x the sum.
    const double sum = 3 * server + document;
    std::fflush(stdout);
    std::printf("check_servers, each check delayed %lld ms: %.1f ms, %.2fx the slowest check (target <= 1.1x), "
                "%.2fx the sum of the four\n",
                static_cast<long long>(delay.count()), together, together / slowest, together / sum);
    // Throughput is the tool's time over the check's time, as both hash the same file: 160 ms
    // against 200 ms gives 0.80x, exactly the target.
    std::printf("check_client, %zu MiB executable and %d mounts: %.1f ms, sha256sum %.1f ms, throughput %.2fx "
                "sha256sum (target >= 0.8x)\n",
                exe_size >> 20, mounts, checked, tool, tool / checked);
    return 0;
}
