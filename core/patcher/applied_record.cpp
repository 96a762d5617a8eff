#include "core/patcher/applied_record.h"

#include <span>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "base/text/utf8.h"
#include "base/text/whitespace.h"
#include "platform/positioned_file.h"
#include "platform/regular_file.h"
#include "platform/writable_file.h"

namespace zelk::core {
namespace {

constexpr std::string_view log_target = log::targets::downloader;

// One name per patch ever applied; as large as the largest patch list taken, with room.
constexpr std::uint64_t max_applied_record_bytes = 64ULL * 1024 * 1024;

// A record that a person edited may lack its final line feed; appending straight after
// its last name would glue two names into one and lose both.
CoreResult<bool> needs_leading_line_feed(const std::filesystem::path& path) {
    const auto file = ZELK_TRY(platform::PositionedFile::open_read(path));
    const std::uint64_t size = ZELK_TRY(file.size());
    if (size == 0) return false;
    std::uint8_t last = 0;
    ZELK_TRY_VOID(file.read_exact_at(size - 1, std::span(&last, 1)));
    return last != '\n';
}

}  // namespace

CoreResult<AppliedPatches> load_applied_patches(const std::filesystem::path& path) {
    // Only a record that is not there means nothing was applied; one that cannot be looked
    // at must never read as empty, or every patch would be applied again.
    if (!ZELK_TRY(platform::path_exists(path))) return AppliedPatches{};

    const std::string text = ZELK_TRY(platform::read_bounded_file(path, max_applied_record_bytes));
    if (!text::is_valid_utf8(text))
        return tl::unexpected(IoError::custom(IoError::Kind::InvalidData, "stream did not contain valid UTF-8"));

    AppliedPatches applied;
    std::string_view rest = text;
    while (true) {
        const std::size_t end = rest.find('\n');
        const std::string_view name = text::trim_white_space(rest.substr(0, end));
        if (!name.empty()) applied.emplace(name);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return applied;
}

CoreResult<void> mark_patch_applied(const std::filesystem::path& path, std::string_view name) {
    auto file = ZELK_TRY(platform::WritableFile::open(path, platform::WritableFile::Open::Append));
    std::string line = ZELK_TRY(needs_leading_line_feed(path)) ? "\n" : "";
    line += name;
    line += '\n';
    ZELK_TRY_VOID(file.write_all(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())));
    ZELK_TRY_VOID(file.sync_data());
    ZELK_TRY_VOID(file.close());
    log::info(log_target, "Marked patch as applied: {}", name);
    return {};
}

std::vector<PatchEntry> filter_pending(const std::vector<PatchEntry>& entries, const AppliedPatches& applied) {
    std::vector<PatchEntry> pending;
    for (const PatchEntry& entry : entries)
        if (!applied.contains(entry.file_name)) pending.push_back(entry);
    return pending;
}

}  // namespace zelk::core
