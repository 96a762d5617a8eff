/*
 * Turns patch list text into entries and judges their size fields and names. parse_patch_list
 * walks the text line by line and hands the third field to parse_patch_size, whose failure merely
 * leaves the size absent. Names are taken over unjudged, so code that joins one to a folder has to
 * pass it through is_usable_patch_name first.
 */
#include "core/patcher/patch_list.h"

#include <limits>

#include "base/text/whitespace.h"

namespace zelk::core {

std::optional<std::uint64_t> parse_patch_size(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, the digit 5 passes and gives exactly 2^64 - 1, while the digit 6
        // lowers the bound to 1844674407370955160 and is refused.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<PatchEntry> parse_patch_list(std::string_view text) {
    // An editor's byte-order mark is no part of the first line. The signature covers the list
    // as served, mark included; only its reading leaves the mark out.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<PatchEntry> entries;
    std::size_t start = 0;
    // The bound is inclusive so that an empty text is one empty line; after the last line start
    // becomes size() + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text::trim_white_space(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;

        const auto fields = text::split_white_space(line);
        PatchEntry entry{std::string(fields[0]), std::nullopt, std::nullopt};
        if (fields.size() > 1) entry.checksum = std::string(fields[1]);
        if (fields.size() > 2) entry.size = parse_patch_size(fields[2]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool is_usable_patch_name(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    const bool drive_letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
    if (name.size() >= 2 && drive_letter && name[1] == ':') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        // Whole components are compared, so "a..b" passes and "a/../b" does not.
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace zelk::core
