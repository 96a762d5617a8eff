#include "formats/grf_archive.h"

#include <algorithm>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/text/ascii.h"

namespace zelk::formats {

namespace {
constexpr std::string_view kTarget = log::targets::grf;
}

GrfArchive::GrfArchive(std::filesystem::path path, std::uint32_t version, GrfEntryMap entries,
                       std::shared_ptr<const platform::PositionedFile> source)
    : path_(std::move(path)), version_(version), source_(std::move(source)) {
    replace_entries(std::move(entries));
}

void GrfArchive::replace_entries(GrfEntryMap entries) {
    entries_ = std::move(entries);
    folded_names_.clear();
    folded_names_.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) folded_names_.try_emplace(text::ascii_lowercase(name), name);
}

std::string GrfArchive::resolve_entry_name(std::string_view name) const {
    std::string normalised(name);
    std::replace(normalised.begin(), normalised.end(), '/', '\\');
    if (entries_.contains(normalised)) return normalised;
    // Lower-casing ASCII keeps the length and every other byte, so equal folded forms are
    // exactly the names that match without ASCII case.
    auto folded = folded_names_.find(text::ascii_lowercase(normalised));
    if (folded != folded_names_.end()) return folded->second;
    return normalised;
}

void GrfArchive::queue_write(std::string_view name, PendingPatch patch) {
    std::string resolved = resolve_entry_name(name);
    if (patch.kind == PendingPatch::Kind::Plain)
        log::info(kTarget, "patch_file() called for: {} ({} bytes)", resolved, patch.data.size());
    else
        log::info(kTarget, "patch_file_raw() called for: {} ({} sealed bytes, {} original)", resolved,
                  patch.data.size(), patch.original_size);
    pending_removals_.erase(resolved);
    bool plain = patch.kind == PendingPatch::Kind::Plain;
    pending_patches_.insert_or_assign(std::move(resolved), std::move(patch));
    if (plain) log::debug(kTarget, "Total pending patches now: {}", pending_patches_.size());
}

void GrfArchive::patch_file(std::string_view name, std::span<const std::uint8_t> content) {
    queue_write(name, PendingPatch{{content.begin(), content.end()}, PendingPatch::Kind::Plain, 0});
}

void GrfArchive::patch_file(std::string_view name, std::vector<std::uint8_t>&& content) {
    queue_write(name, PendingPatch{std::move(content), PendingPatch::Kind::Plain, 0});
}

void GrfArchive::patch_file_raw(std::string_view name, std::vector<std::uint8_t> stored, std::uint32_t original_size) {
    queue_write(name, PendingPatch{std::move(stored), PendingPatch::Kind::Sealed, original_size});
}

void GrfArchive::remove_file(std::string_view name) {
    std::string resolved = resolve_entry_name(name);
    log::info(kTarget, "remove_file() queued: {}", resolved);
    pending_patches_.erase(resolved);
    if (entries_.contains(resolved))
        pending_removals_.insert(std::move(resolved));
    else
        log::debug(kTarget, "remove_file: '{}' not in archive, skipping", resolved);
}

}  // namespace zelk::formats
