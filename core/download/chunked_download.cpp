/*
 * Downloads a file as ranged chunks on several threads and gives it its final name once its bytes
 * are on the disk. The chunks that the resume journal does not name go into a dispenser; each
 * worker takes one, runs it through run_task and pushes one outcome, and the calling thread pops
 * as many outcomes as there are chunks. The tasks share the partial file, the journal writer and
 * the byte counter. The end has a fixed order: workers, progress thread, journal, rename.
 */
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/result.h"
#include "core/download/chunk_plan.h"
#include "core/download/chunk_task.h"
#include "core/download/parallel_downloader.h"
#include "core/download/partial_files.h"
#include "core/download/resume_journal.h"

namespace zelk::core {
namespace {

// How one chunk task ended, delivered in the order the tasks finish.
struct TaskOutcome {
    // Failed is an error without a stop request, Aborted one that came back after it. `error` is
    // filled for Failed and `crash` for Crashed; the consumer dereferences `error` on that ground.
    enum class Kind { Succeeded, Failed, Aborted, Crashed };
    Kind kind = Kind::Succeeded;
    std::optional<CoreError> error;
    std::string crash;
};

class OutcomeQueue {
public:
    void push(TaskOutcome outcome) {
        {
            std::lock_guard lock(mutex_);
            outcomes_.push_back(std::move(outcome));
        }
        ready_.notify_one();
    }
    TaskOutcome pop() {
        std::unique_lock lock(mutex_);
        // Waits without a time limit, so a caller may pop only as many outcomes as will be pushed.
        ready_.wait(lock, [&] { return !outcomes_.empty(); });
        TaskOutcome outcome = std::move(outcomes_.front());
        outcomes_.pop_front();
        return outcome;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<TaskOutcome> outcomes_;
};

// The chunks a download still has to fetch, handed to its workers in ascending order.
class ChunkDispenser {
public:
    explicit ChunkDispenser(std::vector<std::uint64_t> indices) : indices_(std::move(indices)) {}

    std::size_t size() const { return indices_.size(); }

    // The next chunk to start; nullopt once every chunk has been handed out.
    std::optional<std::uint64_t> next() {
        std::lock_guard lock(mutex_);
        if (handed_out_ == indices_.size()) return std::nullopt;
        const std::uint64_t index = indices_[handed_out_++];
        // The count never goes back, so the condition stays true from here on and a late waiter
        // returns at once.
        if (handed_out_ == indices_.size()) all_handed_out_.notify_all();
        return index;
    }

    void wait_until_all_handed_out() {
        std::unique_lock lock(mutex_);
        all_handed_out_.wait(lock, [&] { return handed_out_ == indices_.size(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_handed_out_;
    const std::vector<std::uint64_t> indices_;
    std::size_t handed_out_ = 0;
};

TaskOutcome run_task(ChunkTask task, std::stop_token stop) {
    try {
        auto result = download_chunk(std::move(task), stop);
        if (result) return TaskOutcome{};
        // Success is tested first, so a chunk that finished in spite of a stop still counts as
        // done.
        if (stop.stop_requested()) return TaskOutcome{TaskOutcome::Kind::Aborted, std::nullopt, {}};
        return TaskOutcome{TaskOutcome::Kind::Failed, std::move(result.error()), {}};
    } catch (const std::exception& failure) {
        // An exception has to become an outcome as well: the consumer would otherwise wait forever
        // for this chunk's, and one that left the thread's function would end the process.
        return TaskOutcome{TaskOutcome::Kind::Crashed, std::nullopt, fmt::format("task panicked: {}", failure.what())};
    } catch (...) {
        return TaskOutcome{TaskOutcome::Kind::Crashed, std::nullopt, "task panicked"};
    }
}

}  // namespace

CoreResult<std::filesystem::path> ParallelDownloader::download_chunked(const std::string& url,
                                                                       const std::filesystem::path& destination,
                                                                       const RemoteFileInfo& info,
                                                                       const SharedProgressCell& cell) const {
    const std::filesystem::path part = part_file_path(destination);
    const std::filesystem::path journal = journal_path(destination);
    const std::uint64_t total = info.size;
    const std::uint64_t count = chunk_count(total);

    // Read before the partial file is sized: a length other than the total marks the journal as
    // stale, and set_length below makes the two equal.
    const std::set<std::uint64_t> resume = load_resume_journal(journal, part, info);
    const std::uint64_t done = bytes_already_done(resume, total);
    if (!resume.empty()) {
        log::info(download_log_target, "Resuming {}: {}/{} chunks already on disk ({} bytes)", url, resume.size(),
                  count, done);
    }

    auto part_file = ZELK_TRY(platform::WritableFile::open(part, platform::WritableFile::Open::Keep));
    ZELK_TRY_VOID(part_file.set_length(total));
    auto journal_file = ZELK_TRY(platform::WritableFile::open(journal, platform::WritableFile::Open::Append));
    if (!resume.empty()) {
        // Cuts off a torn last line before anything is appended. After "3\n1", a new "7\n" would
        // otherwise read as chunk 17.
        ZELK_TRY_VOID(journal_file.set_length(complete_lines_length(journal)));
    } else {
        ZELK_TRY_VOID(journal_file.set_length(0));
        const std::string header = journal_header(info);
        ZELK_TRY_VOID(journal_file.write_all(std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size())));
    }
    auto shared_part = std::make_shared<LockedFile>(std::move(part_file));
    auto shared_journal = std::make_shared<JournalWriter>(std::move(journal_file), shared_part);
    auto downloaded = std::make_shared<std::atomic<std::uint64_t>>(done);

    std::jthread ticker(progress_ticker, downloaded, cell, total);
    ChunkSemaphore semaphore(static_cast<std::ptrdiff_t>(max_concurrent_chunks_));
    std::vector<std::uint64_t> missing;
    for (std::uint64_t index = 0; index < count; ++index) {
        if (!resume.contains(index)) missing.push_back(index);
    }
    ChunkDispenser dispenser(std::move(missing));
    OutcomeQueue outcomes;

    // One worker per permit, each starting the next chunk as soon as its last one has ended: a
    // thread and a hand-over per chunk would leave the connections idle between the chunks.
    std::vector<std::jthread> workers;
    // With 5 chunks and 0 and 3 in the journal, 1, 2 and 4 are missing and three workers start.
    // With nothing missing no worker starts, the outcome loop is skipped and the file goes
    // straight to the final sync and rename.
    const std::size_t worker_count = std::min<std::size_t>(max_concurrent_chunks_, dispenser.size());
    for (std::size_t worker = 0; worker < worker_count; ++worker) {
        // Captures locals by reference, which holds because `workers` is declared after them and
        // so joins its threads before they are destroyed.
        workers.emplace_back([&](std::stop_token stop) {
            for (;;) {
                semaphore.acquire();
                ChunkPermit permit(semaphore);
                const std::optional<std::uint64_t> index = dispenser.next();
                if (!index) return;
                const ChunkRange range = chunk_range(*index, total);
                outcomes.push(run_task(ChunkTask{*index, range.start, range.end, total, url, client_, shared_part,
                                                 shared_journal, downloaded, std::move(permit)},
                                       stop));
            }
        });
    }

    std::optional<CoreError> first_failure;
    for (std::size_t delivered = 0; delivered < dispenser.size(); ++delivered) {
        TaskOutcome outcome = outcomes.pop();
        if (outcome.kind == TaskOutcome::Kind::Succeeded || outcome.kind == TaskOutcome::Kind::Aborted) continue;
        if (!first_failure) {
            // A failure is taken up once every chunk has been started, as if the chunks were
            // started before any outcome was looked at.
            dispenser.wait_until_all_handed_out();
            if (outcome.kind == TaskOutcome::Kind::Crashed) {
                log::warn(download_log_target, "Task join error: {}", outcome.crash);
                first_failure = CoreError::download_failed(fmt::format("Task join error: {}", outcome.crash));
            } else {
                log::warn(download_log_target, "Chunk download failed: {}", outcome.error->to_string());
                first_failure = std::move(outcome.error);
            }
        }
        // The stop reaches the running tasks through their token. The loop still collects their
        // outcomes, and the workers end by themselves because the dispenser is empty by now.
        for (std::jthread& worker : workers) worker.request_stop();
    }
    workers.clear();
    // The progress thread is joined before the final report, so no lower figure can follow the
    // full total.
    ticker.request_stop();
    ticker.join();

    // Runs before the failure is looked at, so that chunks finished in a failed download are
    // recorded too. No worker may be left by now, since one could still queue an index. An error
    // here is returned in place of the chunk's.
    ZELK_TRY_VOID(shared_journal->finish());
    if (first_failure) return tl::unexpected(std::move(*first_failure));

    report_progress(*cell, total, total);
    ZELK_TRY_VOID(move_part_into_place(destination));
    std::error_code error;
    // Removed after the rename, so a failed rename keeps the record of finished chunks. A journal
    // left behind names nothing to resume, as its partial file is gone.
    std::filesystem::remove(journal, error);
    log::info(download_log_target, "Chunked download completed: {}", destination.string());
    return destination;
}

}  // namespace zelk::core
