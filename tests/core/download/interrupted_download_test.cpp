/*
 * Kills a real download process partway and checks that a second process finishes the file by
 * fetching just the chunks that the journal does not list. The test polls the journal until two
 * chunks are recorded, sends SIGKILL, then reads the journal again as the reference for what the
 * second run may request. A separate program is needed because SIGKILL cannot be caught and would
 * end the test itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "core/download/chunk_plan.h"
#include "core/download/partial_files.h"
#include "support/nginx_server.h"
#include "support/ranged_answers.h"

// POSIX leaves it to the program to declare this variable; it passes the test's environment on to
// the child.
extern char** environ;

namespace zelk::core {
namespace {

using namespace std::chrono_literals;

const std::string fetch_tool = std::string(ZELK_BINARY_DIR) + "/tools/zelk-fetch";

// Starts the tool without waiting for it, so the caller must reap the process with waitpid. The
// argument array needs writable char pointers, hence the local copies, which have to live until
// posix_spawn returns.
pid_t start_fetch(const std::string& base_url, const std::filesystem::path& destination) {
    std::string file_name = "file.bin";
    std::string target = destination.string();
    std::string url = base_url;
    char* arguments[] = {const_cast<char*>(fetch_tool.c_str()), url.data(), file_name.data(), target.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, fetch_tool.c_str(), nullptr, nullptr, arguments, environ), 0);
    return pid;
}

// Reads the indices after the header line. The journal may be read while it is being written, so a
// last line without a newline is ignored: a header followed by "0\n12" gives {0}. A file with no
// newline yet gives an empty set.
std::set<std::uint64_t> journaled_chunks(const std::filesystem::path& journal) {
    auto bytes = test::read_file(journal);
    std::string text(bytes.begin(), bytes.end());
    std::set<std::uint64_t> chunks;
    std::size_t line_start = text.find('\n');
    while (line_start != std::string::npos && line_start + 1 < text.size()) {
        std::size_t line_end = text.find('\n', line_start + 1);
        if (line_end == std::string::npos) break;  // a line still being written
        chunks.insert(std::stoull(text.substr(line_start + 1, line_end - line_start - 1)));
        line_start = line_end;
    }
    return chunks;
}

TEST(InterruptedDownload, AKilledProcessResumesWithOnlyTheMissingChunks) {
    test::TempDir root;
    test::TempDir target;
    // 16778450 bytes make nine chunks, the last one 1234 bytes long.
    const std::uint64_t total = 8 * CHUNK_SIZE + 1234;
    const std::string content = test::sample_bytes(total, 21);
    test::write_file(root / "file.bin", content);
    // Slow enough that the process can be killed with some chunks done and others in flight.
    test::NginxServer nginx(root.path(), "    location /slow/ { alias " + root.path().string() + "/; limit_rate 3m; sendfile_max_chunk 32k; }\n");
    const auto destination = target / "file.bin";
    const auto journal = journal_path(destination);

    pid_t first = start_fetch(nginx.url() + "/slow", destination);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // If the deadline passes, the loop just ends and the check for two journaled chunks below
    // fails the test.
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(journal) && journaled_chunks(journal).size() >= 2) break;
        std::this_thread::sleep_for(5ms);
    }
    ::kill(first, SIGKILL);
    int status = 0;
    ::waitpid(first, &status, 0);
    // Shows that the signal ended the process and that it had not already finished by itself.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Read again after the process is gone, since more chunks may have been recorded between the
    // last poll and the kill.
    const std::set<std::uint64_t> done = journaled_chunks(journal);
    ASSERT_GE(done.size(), 2u);
    ASSERT_LT(done.size(), chunk_count(total));
    const std::size_t first_run_requests = nginx.access_log().size();

    // The second run uses the unthrottled address of the same file, so the resume also has to work
    // when the URL differs from the first run's.
    pid_t second = start_fetch(nginx.url(), destination);
    ::waitpid(second, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto bytes = test::read_file(destination);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    EXPECT_FALSE(std::filesystem::exists(journal));
    std::set<std::string> fetched;
    auto log = nginx.access_log();
    for (std::size_t i = first_run_requests; i < log.size(); ++i) {
        if (log[i].method == "GET") fetched.insert(log[i].range);
    }
    // Exactly the chunks that the journal did not list: a journaled chunk is never fetched again.
    std::set<std::string> missing;
    for (std::uint64_t index = 0; index < chunk_count(total); ++index) {
        if (done.contains(index)) continue;
        auto range = chunk_range(index, total);
        // For chunk 8 this gives "bytes=16777216-16778449".
        missing.insert("bytes=" + std::to_string(range.start) + "-" + std::to_string(range.end));
    }
    EXPECT_EQ(fetched, missing);
}

}  // namespace
}  // namespace zelk::core
