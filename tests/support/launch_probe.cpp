/*
 * Places a probe program where a test wants it, then waits for signs of what became of it: the
 * record file beside the program, and later the end of its /proc entry. Both waits share one
 * polling helper with a common time limit. The record is plain text with one key=value pair per
 * line.
 */
#include "support/launch_probe.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace zelk::test {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(10);

template <typename Done>
bool wait_for(Done done) {
    // The steady clock keeps the limit right when the system time is changed. The condition is
    // tried before the deadline, so it is checked at least once.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

}  // namespace

std::filesystem::path install_launch_probe(const std::filesystem::path& destination) {
    std::filesystem::create_directories(destination.parent_path());
    std::filesystem::copy_file(ZELK_LAUNCH_PROBE_EXE, destination, std::filesystem::copy_options::overwrite_existing);
    return destination;
}

std::optional<LaunchRecord> wait_for_launch_record(const std::filesystem::path& program) {
    const std::filesystem::path path = program.string() + ".record";
    if (!wait_for([&] { return std::filesystem::exists(path); })) return std::nullopt;
    LaunchRecord record;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first equals sign only, so "arg=--mode=fast" gives the key "arg" and the
        // value "--mode=fast".
        const auto equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "cwd") record.working_directory = value;
        if (key == "pid") record.pid = static_cast<pid_t>(std::stol(value));
        if (key == "sid") record.session = static_cast<pid_t>(std::stol(value));
        // The fd and arg keys may repeat and keep their order in the file; for the other keys the
        // last line wins.
        if (key == "fd") record.descriptors.push_back(std::stoi(value));
        if (key == "arg") record.arguments.push_back(value);
    }
    return record;
}

bool wait_until_reaped(pid_t pid) {
    const std::filesystem::path entry = "/proc/" + std::to_string(pid);
    // An exited process keeps its /proc entry until its parent has waited for it.
    return wait_for([&] { return !std::filesystem::exists(entry); });
}

}  // namespace zelk::test
