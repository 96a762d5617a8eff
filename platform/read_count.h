#pragma once

// The count behind count_reads_for_testing, shared by the positioned file's platform files.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace zelk::platform {

// The file whose reads count_reads_for_testing counts; looked at only while a count runs.
struct ReadCount {
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> bytes{0};
    std::mutex mutex;
    std::filesystem::path path;
};

ReadCount& read_count();

}  // namespace zelk::platform
