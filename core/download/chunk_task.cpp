#include "core/download/chunk_task.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/http_status.h"
#include "base/log.h"
#include "base/result.h"
#include "core/download/chunk_plan.h"
#include "core/download/download_constants.h"
#include "core/download/parallel_downloader.h"
#include "core/download/stoppable_wait.h"

namespace zelk::core {
namespace {

CoreError aborted(const std::string& url) {
    return CoreError(HttpError{HttpError::Kind::Aborted, fmt::format("request aborted for url ({})", url), {}});
}

// The answer of one attempt, with the body read at most one byte past the chunk, so that a
// server that ignores Range cannot make four tasks hold four copies of a large file.
struct ChunkAnswer {
    std::vector<std::uint8_t> body;
    // A 206 for another range: the Content-Range value (or "none").
    std::optional<std::string> wrong_range;
    // A 2xx other than 206 for a chunk that is not the whole file: the status text.
    std::optional<std::string> whole_file;
};

CoreResult<ChunkAnswer> request_chunk(const ChunkTask& task, std::stop_token stop) {
    const std::uint64_t expected = task.end - task.start + 1;
    ChunkAnswer answer;
    // The head callback can only return a bool, so the status error leaves through this variable.
    // It is looked at before the result of get, so it wins over whatever get returns.
    std::optional<CoreError> status_failure;
    BodyReceiver receiver{
        [&](const HttpResponseHead& head) {
            if (!head.is_success()) {
                status_failure = CoreError::download_failed("HTTP error: " + status_text(head.status));
                return false;
            }
            if (head.status == 206) {
                auto value = head.first_value("content-range");
                auto range = value ? parse_content_range(*value) : std::nullopt;
                // A missing or unparsable Content-Range counts as a wrong range. A range that
                // leaves out the complete length is accepted, but a stated length must equal the
                // probed total.
                if (!range || range->first != task.start || range->last != task.end ||
                    (range->complete_length && *range->complete_length != task.total)) {
                    answer.wrong_range = value ? std::string(*value) : std::string("none");
                    return false;
                }
            } else if (task.start != 0 || task.end + 1 != task.total) {
                // The whole file came back: only a chunk that is the whole file can use it.
                answer.whole_file = "status " + status_text(head.status);
            }
            answer.body.reserve(expected + 1);
            return true;
        },
        [&](std::span<const std::uint8_t> piece) {
            // The body never exceeds expected + 1, so this cannot wrap. With expected 100 and 90
            // bytes held, a piece of 50 leaves room for 11; the body becomes 101 and the callback
            // returns false.
            const std::uint64_t room = expected + 1 - answer.body.size();
            const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size()));
            answer.body.insert(answer.body.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken));
            return answer.body.size() <= expected;
        },
    };
    auto head = task.client->get(task.url, {fmt::format("Range: bytes={}-{}", task.start, task.end)}, receiver, stop);
    if (status_failure) return tl::unexpected(std::move(*status_failure));
    if (!head) return tl::unexpected(CoreError(std::move(head.error())));
    return answer;
}

}  // namespace

CoreResult<void> download_chunk(ChunkTask task, std::stop_token stop) {
    log::debug(download_log_target, "Downloading chunk {}: bytes {}-{}", task.index, task.start, task.end);
    const std::uint64_t expected = task.end - task.start + 1;
    std::optional<ChunkAnswer> answer;
    std::optional<CoreError> last_error;
    for (unsigned attempt = 0; attempt < CHUNK_MAX_ATTEMPTS; ++attempt) {
        auto result = request_chunk(task, stop);
        if (stop.stop_requested()) return tl::unexpected(aborted(task.url));
        if (result) {
            answer = std::move(*result);
            break;
        }
        last_error = std::move(result.error());
        if (attempt + 1 < CHUNK_MAX_ATTEMPTS &&
            !wait_until_or_stopped(std::chrono::steady_clock::now() + retry_pause(attempt), stop)) {
            return tl::unexpected(aborted(task.url));
        }
    }
    if (!answer) return tl::unexpected(std::move(*last_error));

    auto range_mismatch = [&](const std::string& got) {
        return tl::unexpected(CoreError::download_failed(fmt::format(
            "Chunk {} range mismatch: expected bytes {}-{}/{}, got {}", task.index, task.start, task.end, task.total, got)));
    };
    if (answer->wrong_range) return range_mismatch(*answer->wrong_range);
    if (answer->body.size() != expected) {
        return tl::unexpected(CoreError::download_failed(
            fmt::format("Chunk {} short read: got {} bytes, expected {}", task.index, answer->body.size(), expected)));
    }
    if (answer->whole_file) return range_mismatch(*answer->whole_file);
    {
        std::lock_guard lock(task.part_file->mutex);
        const std::span<const std::uint8_t> body(answer->body);
        for (std::size_t offset = 0; offset < body.size(); offset += FILE_WRITE_PIECE) {
            const std::size_t length = std::min(FILE_WRITE_PIECE, body.size() - offset);
            ZELK_TRY_VOID(task.part_file->file.write_at(task.start + offset, body.subspan(offset, length)));
        }
    }
    answer.reset();
    task.journal->record(task.index);
    task.downloaded->fetch_add(expected);
    log::debug(download_log_target, "Chunk {} downloaded successfully", task.index);
    return {};
}

void progress_ticker(std::stop_token stop, std::shared_ptr<std::atomic<std::uint64_t>> downloaded,
                     SharedProgressCell cell, std::uint64_t total) {
    // The first deadline is already due, so the first report goes out at once.
    auto next_tick = std::chrono::steady_clock::now();
    while (wait_until_or_stopped(next_tick, stop)) {
        const std::uint64_t value = downloaded->load();
        report_progress(*cell, value, total);
        if (value >= total) return;
        // Counted from the previous deadline rather than from now, so a slow report does not shift
        // later ones: ticks stay at 0, 150 and 300 ms.
        next_tick += PROGRESS_INTERVAL;
    }
}

}  // namespace zelk::core
