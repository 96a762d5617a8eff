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

struct RunningTask {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

TaskOutcome run_task(ChunkTask task, std::stop_token stop) {
    try {
        auto result = download_chunk(std::move(task), stop);
        if (result) return TaskOutcome{};
        if (stop.stop_requested()) return TaskOutcome{TaskOutcome::Kind::Aborted, std::nullopt, {}};
        return TaskOutcome{TaskOutcome::Kind::Failed, std::move(result.error()), {}};
    } catch (const std::exception& failure) {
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
    auto outcomes = std::make_shared<OutcomeQueue>();
    std::vector<RunningTask> running;
    std::size_t started = 0;

    for (std::uint64_t index = 0; index < count; ++index) {
        if (resume.contains(index)) continue;
        const ChunkRange range = chunk_range(index, total);
        semaphore.acquire();
        // Threads of finished tasks are joined as we go, so a long file does not keep
        // hundreds of exited threads around; their outcomes wait in the queue.
        std::erase_if(running, [](RunningTask& task) { return task.finished->load(); });
        ChunkTask task{index,      range.start,    range.end,      total,     url,
                       client_,    shared_part,    shared_journal, downloaded, ChunkPermit(semaphore)};
        auto finished = std::make_shared<std::atomic<bool>>(false);
        running.push_back(RunningTask{
            std::jthread([task = std::move(task), outcomes, finished](std::stop_token stop) mutable {
                TaskOutcome outcome = run_task(std::move(task), stop);
                finished->store(true);
                outcomes->push(std::move(outcome));
            }),
            finished});
        ++started;
    }

    std::optional<CoreError> first_failure;
    for (std::size_t delivered = 0; delivered < started; ++delivered) {
        TaskOutcome outcome = outcomes->pop();
        if (outcome.kind == TaskOutcome::Kind::Succeeded || outcome.kind == TaskOutcome::Kind::Aborted) continue;
        if (!first_failure) {
            if (outcome.kind == TaskOutcome::Kind::Crashed) {
                log::warn(download_log_target, "Task join error: {}", outcome.crash);
                first_failure = CoreError::download_failed(fmt::format("Task join error: {}", outcome.crash));
            } else {
                log::warn(download_log_target, "Chunk download failed: {}", outcome.error->to_string());
                first_failure = std::move(outcome.error);
            }
        }
        for (RunningTask& task : running) task.thread.request_stop();
    }
    running.clear();
    ticker.request_stop();
    ticker.join();

    ZELK_TRY_VOID(shared_journal->finish());
    if (first_failure) return tl::unexpected(std::move(*first_failure));

    report_progress(*cell, total, total);
    std::error_code error;
    std::filesystem::rename(part, destination, error);
    if (error) return tl::unexpected(CoreError(IoError::from_errno(error.value())));
    std::filesystem::remove(journal, error);
    log::info(download_log_target, "Chunked download completed: {}", destination.string());
    return destination;
}

}  // namespace zelk::core
