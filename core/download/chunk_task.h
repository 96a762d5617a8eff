#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stop_token>
#include <string>
#include <utility>

#include "core/core_error.h"
#include "core/download/journal_writer.h"
#include "core/download/progress_cell.h"
#include "core/http/http_client.h"
#include "platform/writable_file.h"

namespace zelk::core {

// The part file shared by the chunk tasks of one download; the mutex keeps one chunk's write whole.
struct LockedFile {
    explicit LockedFile(platform::WritableFile opened) : file(std::move(opened)) {}
    std::mutex mutex;
    platform::WritableFile file;
};

using ChunkSemaphore = std::counting_semaphore<64>;

// One permit of the download's chunk semaphore, given back when the task that owns it ends.
class ChunkPermit {
public:
    explicit ChunkPermit(ChunkSemaphore& semaphore) : semaphore_(&semaphore) {}
    ChunkPermit(ChunkPermit&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
    ChunkPermit& operator=(ChunkPermit&&) = delete;
    ChunkPermit(const ChunkPermit&) = delete;
    ~ChunkPermit() {
        if (semaphore_) semaphore_->release();
    }

private:
    ChunkSemaphore* semaphore_;
};

// What one chunk task owns or shares.
struct ChunkTask {
    std::uint64_t index = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // inclusive
    std::uint64_t total = 0;
    std::string url;
    std::shared_ptr<HttpClient> client;
    std::shared_ptr<LockedFile> part_file;
    std::shared_ptr<JournalWriter> journal;
    std::shared_ptr<std::atomic<std::uint64_t>> downloaded;
    ChunkPermit permit;
};

// Fetches bytes start..end with up to CHUNK_MAX_ATTEMPTS ranged GETs (pausing 200 ms, then
// 400 ms, between them), writes them at `start` of the part file, queues the index for the
// journal (which records it once the bytes are on the disk), then adds the length to `downloaded`.
// Connection failures, statuses outside 2xx and broken bodies are retried; a body of the wrong
// length (read at most one byte past the chunk) or a 206 for another range fails at once with
// DownloadFailed; file failures give Io. A stop request aborts the task at its next wait.
CoreResult<void> download_chunk(ChunkTask task, std::stop_token stop);

// Reports (downloaded, total) at once and then every PROGRESS_INTERVAL at a fixed rate, until
// the counter reaches `total` or a stop is requested.
void progress_ticker(std::stop_token stop, std::shared_ptr<std::atomic<std::uint64_t>> downloaded,
                     SharedProgressCell cell, std::uint64_t total);

}  // namespace zelk::core
