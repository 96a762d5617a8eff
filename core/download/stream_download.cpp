#include <optional>

#include <fmt/format.h>

#include "base/http_status.h"
#include "base/log.h"
#include "base/result.h"
#include "core/download/download_constants.h"
#include "core/download/parallel_downloader.h"
#include "core/download/partial_files.h"
#include "core/download/stream_file_writer.h"

namespace zelk::core {
namespace {

// Where a stream starts: the length of a partial file that a ranged mirror can continue, else 0
// (a partial file that cannot be continued is removed).
std::uint64_t resume_position(const std::filesystem::path& part, const RemoteFileInfo& info) {
    std::error_code error;
    const auto status = std::filesystem::status(part, error);
    if (error || !std::filesystem::exists(status)) return 0;
    const std::uint64_t length = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(part, error) : 0;
    if (!error && std::filesystem::is_regular_file(status) && info.accepts_ranges && length < info.size) return length;
    std::filesystem::remove(part, error);
    return 0;
}

// A 206 must continue exactly where the partial file ends and describe the same file;
// anything else would write bytes at the wrong place.
std::optional<CoreError> check_partial_answer(const HttpResponseHead& head, std::uint64_t start, std::uint64_t size) {
    auto value = head.first_value("content-range");
    auto range = value ? parse_content_range(*value) : std::nullopt;
    if (range && range->first == start && range->complete_length == size) return std::nullopt;
    return CoreError::download_failed(fmt::format("Resumed stream range mismatch: expected bytes {}-{}/{}, got {}",
                                                  start, size == 0 ? 0 : size - 1, size,
                                                  value ? std::string(*value) : std::string("none")));
}

}  // namespace

CoreResult<std::filesystem::path> ParallelDownloader::download_stream(const std::string& url,
                                                                      const std::filesystem::path& destination,
                                                                      const RemoteFileInfo& info,
                                                                      const SharedProgressCell& cell) const {
    const std::filesystem::path part = part_file_path(destination);
    const std::uint64_t start = resume_position(part, info);
    std::vector<std::string> headers;
    if (start > 0) {
        log::info(download_log_target, "Resuming stream from byte {}", start);
        headers.push_back(fmt::format("Range: bytes={}-", start));
    }

    std::optional<platform::WritableFile> file;
    std::optional<StreamFileWriter> writer;
    std::optional<CoreError> failure;
    std::uint64_t count = 0;
    auto last_report = std::chrono::steady_clock::now();

    BodyReceiver receiver{
        [&](const HttpResponseHead& head) {
            if (!head.is_success()) {
                failure = CoreError::download_failed("HTTP error: " + status_text(head.status));
                return false;
            }
            const bool continues = head.status == 206;
            if (continues) {
                if (auto mismatch = check_partial_answer(head, start, info.size)) {
                    failure = std::move(mismatch);
                    return false;
                }
            }
            count = continues ? start : 0;
            auto opened = platform::WritableFile::open(
                part, continues && start > 0 ? platform::WritableFile::Open::Append : platform::WritableFile::Open::Truncate);
            if (!opened) {
                failure = CoreError(std::move(opened.error()));
                return false;
            }
            file.emplace(std::move(*opened));
            writer.emplace(*file);
            last_report = std::chrono::steady_clock::now();
            report_progress(*cell, count, info.size);
            return true;
        },
        [&](std::span<const std::uint8_t> piece) {
            if (piece.size() > info.size - count) {
                failure = CoreError::download_failed(
                    fmt::format("Stream longer than expected: more than {} bytes", info.size));
                return false;
            }
            if (auto written = writer->write(piece); !written) {
                failure = CoreError(std::move(written.error()));
                return false;
            }
            count += piece.size();
            if (report_due(last_report, std::chrono::steady_clock::now())) {
                report_progress(*cell, count, info.size);
                last_report = std::chrono::steady_clock::now();
            }
            return true;
        },
    };

    auto answered = client_->get(url, headers, receiver);
    if (failure) return tl::unexpected(std::move(*failure));
    if (!answered) {
        // The bytes that did arrive are good in their order; keeping them lets a later run
        // continue from there. A failure of this flush changes nothing about the error.
        if (writer) (void)writer->finish();
        return tl::unexpected(CoreError(std::move(answered.error())));
    }
    if (!file) return tl::unexpected(CoreError::download_failed("Stream ended before its answer arrived"));

    ZELK_TRY_VOID(writer->finish());
    ZELK_TRY_VOID(file->sync_data());
    ZELK_TRY_VOID(file->close());
    // A body that ends early without a transport error must not pass for the whole file; the
    // synced partial file stays so that a later run can continue it.
    if (count != info.size) {
        return tl::unexpected(
            CoreError::download_failed(fmt::format("Stream incomplete: got {} bytes, expected {}", count, info.size)));
    }
    report_progress(*cell, info.size, info.size);
    ZELK_TRY_VOID(move_part_into_place(destination));
    log::info(download_log_target, "Stream download completed: {}", quoted_path(destination));
    return destination;
}

}  // namespace zelk::core
