#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/formats_error.h"
#include "formats/grf_entry.h"
#include "platform/positioned_file.h"

namespace zelk::formats {

// The file operations of the final swap, replaceable so tests can make one of them fail.
struct GrfSwapOperations {
    std::function<tl::expected<void, IoError>(const std::filesystem::path&, const std::filesystem::path&)> rename;
    std::function<tl::expected<void, IoError>(const std::filesystem::path&, const std::filesystem::path&)> link;
};

struct GrfSaveOptions {
    // Threads that deflate queued contents; 0 means one per core.
    unsigned deflate_threads = 0;
    // The largest number a u32 field (sizes; offsets of 0x200) may take. Tests lower it to
    // reach the field width without writing gigabytes.
    std::uint64_t u32_field_limit = 0xFFFFFFFFu;
    // Empty members use the system's rename and link.
    GrfSwapOperations swap;
};

// An archive opened for a patch run: its table as read and the changes queued for it.
// Changes are only queued by patch_file, patch_file_raw and remove_file and reach the disk
// in one save. The file whose table was read stays open until the archive is dropped: a
// save copies kept blocks from that file only, never from whatever has its name by then.
class GrfArchive {
public:
    // `source` is the open file whose table `entries` are; without one (an archive made in
    // memory) a save reads the file at `path`, if any.
    GrfArchive(std::filesystem::path path, std::uint32_t version, GrfEntryMap entries,
               std::shared_ptr<const platform::PositionedFile> source = nullptr);

    const std::filesystem::path& path() const { return path_; }
    std::uint32_t version() const { return version_; }
    const GrfEntryMap& entries() const { return entries_; }
    const std::unordered_map<std::string, PendingPatch>& pending_patches() const { return pending_patches_; }
    const std::unordered_set<std::string>& pending_removals() const { return pending_removals_; }
    bool has_pending_changes() const { return !pending_patches_.empty() || !pending_removals_.empty(); }

    // The name under which a change to name is queued: slashes become backslashes; then the
    // stored name that equals it exactly, else one that equals it with ASCII letters
    // compared without case (a hash lookup, never a scan), else the name itself.
    std::string resolve_entry_name(std::string_view name) const;

    // Queues content to be stored deflated under the resolved name. Never fails.
    void patch_file(std::string_view name, std::span<const std::uint8_t> content);
    void patch_file(std::string_view name, std::vector<std::uint8_t>&& content);
    // Queues bytes stored exactly as given, with original_size as the entry's real size.
    void patch_file_raw(std::string_view name, std::vector<std::uint8_t> stored, std::uint32_t original_size);
    // Drops a queued write of the name and queues the removal of an entry the archive holds.
    void remove_file(std::string_view name);

    // Writes the archive with its queued changes to a work file beside it (platform::WorkFile)
    // and swaps it in, so the file on disk is the old archive or the new one. Does nothing
    // when nothing is queued (after repairing entries an older build left unreadable).
    // Refuses, writing nothing, when the file at the archive's path is no longer the one
    // whose table was read (another program replaced it meanwhile). On failure the entries
    // are unchanged and the changes stay queued.
    FormatsResult<void> save(const GrfSaveOptions& options = {});

private:
    void queue_write(std::string_view name, PendingPatch patch);
    void replace_entries(GrfEntryMap entries);
    FormatsResult<void> queue_repairs();

    // The file at path_ when it is ours, or a refusal naming what happened to it.
    FormatsResult<std::shared_ptr<const platform::PositionedFile>> current_source() const;

    std::filesystem::path path_;
    std::uint32_t version_;
    std::shared_ptr<const platform::PositionedFile> source_;
    GrfEntryMap entries_;
    // ASCII-lower-cased name -> one stored name of that form.
    std::unordered_map<std::string, std::string> folded_names_;
    std::unordered_map<std::string, PendingPatch> pending_patches_;
    std::unordered_set<std::string> pending_removals_;
};

}  // namespace zelk::formats
