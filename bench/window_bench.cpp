// The window against the floor of its toolkit: a minimal GTK/WebKitGTK program of the
// benchmark's own showing the same embedded page (bench/window_floor). Both are started
// by WebKitWebDriver under a private X server, the same way, and measured the same way:
//   - start-up: from asking the driver to start the program to the first command
//     answered through the bridge (median of several starts; the ratio is the figure),
//   - resident memory of the program and its web processes at rest,
//   - the bridge: round trips of get_progress timed in the page (median, 99th percentile),
//   - 10,000 events emitted from a worker: whether they arrive in order, and how long.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fmt/format.h>

#include "base/hash.h"
#include "core/config/config.h"
#include "core/config/config_yaml.h"
#include "lib/signing_key_pair.h"
#include "support/fault_server.h"
#include "support/temp_dir.h"
#include "support/window_config.h"
#include "support/window_session.h"

namespace {

using namespace std::chrono_literals;
using zelk::test::WindowSession;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Resident kilobytes of the process and everything below it (the web processes).
long resident_kib(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> resident;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream status(fmt::format("/proc/{}/status", pid));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) == 0) parent[pid] = static_cast<pid_t>(std::atoi(line.c_str() + 5));
            if (line.rfind("VmRSS:", 0) == 0) resident[pid] = std::atol(line.c_str() + 6);
        }
    }
    if (proc) ::closedir(proc);
    long total = 0;
    for (const auto& [pid, kib] : resident) {
        for (pid_t at = pid; at > 1; at = parent.count(at) ? parent[at] : 0) {
            if (at == root) {
                total += kib;
                break;
            }
        }
    }
    return total;
}

// The built-in configuration with its addresses on closed loopback ports: the page checks
// for patches and asks the servers at once, and nothing may leave the machine.
zelk::core::Config quiet_config() {
    static const zelk::test::TempDir game;
    zelk::core::Config config = zelk::test::window_config(game.path());
    config.ui.layout = zelk::core::default_config().ui.layout;
    return config;
}

WindowSession::Options options_for(const std::string& program) {
    WindowSession::Options options;
    options.config_yaml = *zelk::core::serialize_config_yaml(quiet_config());
    if (!program.empty()) options.program = program;
    return options;
}

struct Startup {
    std::vector<double> milliseconds;
    std::vector<long> resident;
};

void measure_start(const std::string& program, Startup& into) {
    WindowSession window(options_for(program));
    if (!window.started()) {
        fmt::print(stderr, "window did not start: {}\n", window.failure());
        std::exit(1);
    }
    const auto answer = window.invoke("get_progress");
    const auto elapsed = std::chrono::steady_clock::now() - window.launched_at();
    if (!answer.ok) {
        fmt::print(stderr, "no answer: {}\n", answer.error);
        std::exit(1);
    }
    into.milliseconds.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    std::this_thread::sleep_for(1s);
    into.resident.push_back(resident_kib(window.program_pid()));
}

// Every service the page asks at start-up answers on loopback: a signed patch list with
// nothing pending, the three game servers (this server's port), the status and news
// documents. From asking the driver for the program to the page's Play button enabled.
std::vector<double> until_play_enabled(int runs) {
    const zelk::tools::SigningKeyPair key = zelk::tools::SigningKeyPair::generate();
    const std::string list = "# nothing pending\n";
    zelk::test::FaultServer site([&](httplib::Server& http) {
        http.Get("/patchlist.txt", [&](const httplib::Request&, httplib::Response& r) { r.set_content(list, "text/plain"); });
        http.Get("/patchlist.txt.sig", [&](const httplib::Request&, httplib::Response& r) {
            r.set_content(key.sign(list), "text/plain");
        });
        http.Get("/status.json", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(R"({"players": 12})", "application/json");
        });
        http.Get("/news.json", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(R"({"success": true, "data": [{"title": "Hello", "category": "event"}]})", "application/json");
        });
    });
    const auto port = static_cast<std::uint16_t>(std::stoi(site.url().substr(site.url().rfind(':') + 1)));
    std::vector<double> milliseconds;
    for (int run = 0; run < runs; ++run) {
        const zelk::test::TempDir game;
        zelk::core::Config config = zelk::test::window_config(game.path());
        config.patcher.mirrors = {{"Bench", site.url(), 0}};
        config.patcher.patch_list_url = site.url() + "/patchlist.txt";
        config.patcher.signing_public_key = key.public_key_text();
        config.ui.news_feed_url = site.url() + "/news.json";
        config.ui.server_status_url = site.url() + "/status.json";
        config.server = zelk::core::ServerConfig{"127.0.0.1", port, "127.0.0.1", port, "127.0.0.1", port};
        WindowSession::Options options;
        options.config_yaml = *zelk::core::serialize_config_yaml(config);
        options.dialog_answers = "";
        WindowSession window(options);
        const auto enabled = window.execute_async(R"(const done = arguments[0];
const poll = () => { const play = document.getElementById('play');
  if (play && !play.disabled) done(true); else setTimeout(poll, 5); };
poll();)");
        const auto elapsed = std::chrono::steady_clock::now() - window.launched_at();
        if (!window.started() || !enabled) {
            fmt::print(stderr, "Play never enabled: {}\n", window.started() ? enabled.error() : window.failure());
            std::exit(1);
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    }
    return milliseconds;
}

void round_trips(const std::string& label, const std::string& program) {
    WindowSession window(options_for(program));
    const auto times = window.execute_async(R"(const done = arguments[0];
(async () => {
  // The page's clock ticks in whole milliseconds here: each sample is the mean of ten
  // calls in a row, so 100 samples cover the 1,000 calls at a tenth of a millisecond.
  const times = [];
  const begin = performance.now();
  for (let sample = 0; sample < 100; ++sample) {
    const start = performance.now();
    for (let i = 0; i < 10; ++i) await window.zelkHost.invoke('get_progress');
    times.push((performance.now() - start) / 10);
  }
  const total = performance.now() - begin;
  times.sort((a, b) => a - b);
  done([times[50], times[99], total / 1000]);
})();)");
    if (!times) {
        fmt::print(stderr, "round trips failed: {}\n", times.error());
        return;
    }
    fmt::print("bridge round trip, get_progress x1000 ({}): median {:.2f} ms, p99 {:.2f} ms, mean {:.3f} ms "
               "(samples of 10 calls)\n",
               label, (*times)[0].get<double>(), (*times)[1].get<double>(), (*times)[2].get<double>());
}

void events_from_a_worker() {
    WindowSession window(options_for({}));
    const auto outcome = window.execute_async(R"(const done = arguments[0];
let expected = 0, ordered = true, start = 0;
window.zelkHost.listen('automation-event', (event) => {
  if (event.payload !== expected) ordered = false;
  if (++expected === 10000) done({ordered, milliseconds: performance.now() - start});
}).then(() => {
  start = performance.now();
  window.zelkHost.invoke('automation_emit_events', {count: 10000});
});)");
    if (!outcome) {
        fmt::print(stderr, "events failed: {}\n", outcome.error());
        return;
    }
    fmt::print("10,000 events from a worker: {} in order, {:.1f} ms\n",
               (*outcome)["ordered"].get<bool>() ? "all" : "NOT", (*outcome)["milliseconds"].get<double>());
}

}  // namespace

int main() {
    if (!zelk::test::automation_built()) {
        fmt::print("the window benchmark needs the automation switch (ZELK_AUTOMATION=ON)\n");
        return 0;
    }
    Startup patcher;
    Startup floor;
    for (int run = 0; run < 7; ++run) {
        measure_start({}, patcher);
        measure_start(ZELK_WINDOW_FLOOR_EXE, floor);
    }
    const auto samples = [](const std::vector<double>& values) {
        std::string text;
        for (double value : values) text += fmt::format(" {:.0f}", value);
        return text;
    };
    fmt::print("start-up samples (ms): zelk-patcher{}; minimal program{}\n", samples(patcher.milliseconds),
               samples(floor.milliseconds));
    const double patcher_ms = median(patcher.milliseconds);
    const double floor_ms = median(floor.milliseconds);
    fmt::print("start-up to the first command answered: zelk-patcher {:.0f} ms, minimal program {:.0f} ms, ratio {:.2f}\n",
               patcher_ms, floor_ms, patcher_ms / floor_ms);
    const auto play = until_play_enabled(7);
    fmt::print("start-up to Play enabled, every service on loopback: zelk-patcher {:.0f} ms (samples{}), "
               "{:.2f} times the minimal program's first command (target: at most 2)\n",
               median(play), samples(play), median(play) / floor_ms);
    std::vector<double> patcher_kib(patcher.resident.begin(), patcher.resident.end());
    std::vector<double> floor_kib(floor.resident.begin(), floor.resident.end());
    fmt::print("resident memory at rest (program and web processes): zelk-patcher {:.1f} MiB, minimal program "
               "{:.1f} MiB, ratio {:.2f}\n",
               median(patcher_kib) / 1024, median(floor_kib) / 1024, median(patcher_kib) / median(floor_kib));
    round_trips("zelk-patcher", {});
    round_trips("minimal program", ZELK_WINDOW_FLOOR_EXE);
    events_from_a_worker();
    return 0;
}
