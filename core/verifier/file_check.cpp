#include "core/verifier/file_check.h"

#include "base/utf8_path.h"
#include <system_error>

#include "core/file_digest.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/text/ascii.h"
#include "core/core_error.h"

namespace zelk::core {

namespace {

constexpr std::string_view log_target = log::targets::verifier;

// Both characters count on every system, so a manifest path is judged the same way everywhere.
bool is_separator(char character) { return character == '/' || character == '\\'; }

bool is_ascii_letter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

}  // namespace

bool is_grf_entry(std::string_view path) { return text::ascii_iends_with(path, ".grf"); }

// Judges the text alone and does not touch the disk. It is strict: "data/../a.txt" is refused
// although it would end up inside the folder, while a name such as "a..b" passes.
bool path_leaves_game_folder(std::string_view path) {
    if (!path.empty() && is_separator(path.front())) return true;
    // Covers "C:\a" as well as "C:a", which has no separator after the drive.
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return true;
    std::size_t start = 0;
    // With "<=" the last piece is examined even when it is empty. After it, start is one past the
    // size and the loop ends; an empty path gives one empty piece and false.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

VerificationResult check_installed_files(const std::filesystem::path& game_folder,
                                         const std::vector<FileEntry>& entries) {
    std::vector<const FileEntry*> kept;
    for (const FileEntry& entry : entries)
        if (!is_grf_entry(entry.path)) kept.push_back(&entry);
    if (std::size_t skipped = entries.size() - kept.size(); skipped > 0)
        log::info(log_target, "Skipping {} GRF archive(s) in the manifest - patched locally, checksums cannot match",
                  skipped);

    VerificationResult result;
    result.total_files = kept.size();
    for (const FileEntry* entry : kept) {
        // A manifest names files to read; one that reaches outside the game folder would let
        // whoever controls the mirror probe the player's other files.
        if (path_leaves_game_folder(entry->path)) {
            log::warn(log_target, "Not checking {}: the path leaves the game folder", entry->path);
            result.corrupted.push_back(entry->path);
            continue;
        }
        std::filesystem::path file = game_folder / path_from_utf8(entry->path);
        // The system would stop reading a name at a NUL byte and query another file; a name
        // holding one cannot be reached.
        const bool unreachable_name = entry->path.find('\0') != std::string::npos;
        std::error_code status_error;
        if (!unreachable_name) (void)std::filesystem::status(file, status_error);
        if (unreachable_name || status_error) {
            log::warn(log_target, "Missing file: {}", entry->path);
            result.missing.push_back(entry->path);
            continue;
        }
        auto digest = sha256_file_hex(file);
        if (!digest) {
            log::warn(log_target, "Failed to verify {}: {}", entry->path, CoreError(digest.error()).to_string());
            result.corrupted.push_back(entry->path);
            continue;
        }
        if (*digest == entry->checksum) {
            ++result.verified;
            log::debug(log_target, "File verified: {}", entry->path);
        } else {
            log::warn(log_target, "Corrupted file: {}", entry->path);
            result.corrupted.push_back(entry->path);
        }
    }
    log::info(log_target, "Verification complete: {}/{} verified, {} corrupted, {} missing", result.verified,
              result.total_files, result.corrupted.size(), result.missing.size());
    return result;
}

}  // namespace zelk::core
