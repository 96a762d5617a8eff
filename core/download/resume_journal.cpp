/*
 * Decides which chunks of an interrupted download need not be fetched again. The journal is a
 * header line that identifies the remote file, followed by one chunk index per line; the indices
 * count only once the partial file's length and the header both match the fresh probe. Each doubt
 * gives an empty set, which means a start from the beginning.
 */
#include "core/download/resume_journal.h"

#include <fstream>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text/utf8.h"
#include "base/text/whitespace.h"
#include "core/download/chunk_plan.h"
#include "core/download/parallel_downloader.h"

namespace zelk::core {
namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    // The last read normally comes up short and fails, so the loop also runs on a positive
    // gcount(): 20000 bytes arrive as 16384 and then 3616.
    char buffer[16 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    return text;
}

bool header_matches(std::string_view line, const RemoteFileInfo& info) {
    auto fields = text::split_white_space(line);
    if (fields.empty() || fields[0] != "v1" || fields.size() < 2) return false;
    auto total = parse_journal_number(fields[1]);
    if (!total || *total != info.size) return false;
    // A header without a third field counts as "-", so "v1 500" matches a file of 500 bytes that
    // has no usable tag.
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
    if (part_length != info.size) {
        std::filesystem::remove(journal, error);
        return {};
    }
    auto text = read_whole(journal);
    // Unlike a stale header, unreadable or non-UTF-8 text leaves the journal in place.
    if (!text || !text::is_valid_utf8(*text)) return {};

    std::string_view rest = *text;
    auto line_end = rest.find('\n');
    // Without any LF this takes the whole text as the header, and the loop below then never runs.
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
        if (auto index = parse_journal_number(line)) indices.insert(*index);
    }
    return indices;
}

std::uint64_t complete_lines_length(const std::filesystem::path& journal) {
    auto text = read_whole(journal);
    if (!text) return 0;
    auto last = text->rfind('\n');
    // For "v1 9 -", LF, "0", LF, "1" the last LF is at 8, so 9 bytes are kept and the torn "1" is
    // left out.
    return last == std::string::npos ? 0 : last + 1;
}

}  // namespace zelk::core
