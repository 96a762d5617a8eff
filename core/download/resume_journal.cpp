/*
 * Writes and reads the text journal that lets a chunked download skip finished chunks. Its first
 * line ties it to one size and validator, and each later line names one chunk. Loading gives an
 * empty set, which means a fresh start, whenever the partial file or the journal does not fit the
 * remote file.
 */
#include "core/download/resume_journal.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/text/utf8.h"
#include "base/text/whitespace.h"
#include "core/download/chunk_plan.h"
#include "core/download/parallel_downloader.h"
#include "platform/regular_file.h"

namespace zelk::core {
namespace {

// A header and one short line per chunk: 16 MiB holds the chunks of a file of terabytes.
constexpr std::uint64_t max_journal_bytes = 16 * 1024 * 1024;

// A header without a third field counts as validator "-", so "v1 5000" fits a 5000-byte file that
// has no version tag.
bool header_matches(std::string_view line, const RemoteFileInfo& info) {
    auto fields = text::split_white_space(line);
    if (fields.empty() || fields[0] != "v1" || fields.size() < 2) return false;
    auto total = parse_journal_number(fields[1]);
    if (!total || *total != info.size) return false;
    std::string_view validator = fields.size() >= 3 ? fields[2] : std::string_view("-");
    return validator == info.validator;
}

}  // namespace

std::string journal_header(const RemoteFileInfo& info) { return fmt::format("v1 {} {}\n", info.size, info.validator); }

std::set<std::uint64_t> load_resume_journal(const std::filesystem::path& journal,
                                            const std::filesystem::path& part_file, const RemoteFileInfo& info) {
    std::error_code error;
    const std::uint64_t part_length = std::filesystem::file_size(part_file, error);
    if (error) return {};
    // The chunked download sizes the partial file in full before it fetches, so another length
    // means the journal does not describe these bytes.
    if (part_length != info.size) {
        std::filesystem::remove(journal, error);
        return {};
    }
    auto text = platform::read_bounded_file(journal, max_journal_bytes);
    if (!text || !text::is_valid_utf8(*text)) return {};

    std::string_view rest = *text;
    auto line_end = rest.find('\n');
    std::string_view header = rest.substr(0, line_end);
    if (!header_matches(header, info)) {
        log::debug(download_log_target, "Resume journal stale, starting {} fresh", part_file.string());
        std::filesystem::remove(journal, error);
        return {};
    }
    std::set<std::uint64_t> indices;
    while (line_end != std::string_view::npos) {
        rest.remove_prefix(line_end + 1);
        line_end = rest.find('\n');
        // A last line without its LF is a write that a power cut tore ("12" kept as "1"), so it
        // names no chunk.
        if (line_end == std::string_view::npos) break;
        std::string_view line = text::trim_white_space(rest.substr(0, line_end));
        if (line.empty()) continue;
        // Lines that are no number are skipped, and a repeated index counts once.
        if (auto index = parse_journal_number(line)) indices.insert(*index);
    }
    return indices;
}

std::uint64_t complete_lines_length(const std::filesystem::path& journal) {
    auto text = platform::read_bounded_file(journal, max_journal_bytes);
    if (!text) return 0;
    auto last = text->rfind('\n');
    // For "v1 10 -\n3\n1" the last LF is at offset 9, so 10 bytes are kept and the torn "1" is
    // left out.
    return last == std::string::npos ? 0 : last + 1;
}

}  // namespace zelk::core
