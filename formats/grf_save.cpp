// GrfArchive::save and its repair step: the whole new archive is laid out and every
// fallible computation done (names, sizes, offsets, deflating) before the work file is
// created, so a refused save leaves nothing behind.
#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/byte_reader.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "base/zlib_stream.h"
#include "formats/entry_name.h"
#include "formats/grf_archive.h"
#include "formats/grf_header.h"
#include "formats/grf_swap.h"
#include "formats/grf_table.h"
#include "formats/parallel_deflate.h"
#include "platform/positioned_file.h"
#include "platform/work_file.h"

namespace zelk::formats {

namespace {

constexpr std::string_view kTarget = log::targets::grf;
constexpr std::size_t kWriteBufferSize = std::size_t{1} << 20;
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

FormatsError offset_overflow() { return FormatsError::custom("GRF offset overflow"); }

// All output of a save goes through one 1 MiB buffer; kept blocks bypass it and are copied
// file to file.
class ArchiveWriter {
public:
    explicit ArchiveWriter(platform::WorkFile& file) : file_(file) { buffer_.reserve(kWriteBufferSize); }

    tl::expected<void, IoError> write(std::span<const std::uint8_t> data) {
        if (buffer_.size() + data.size() > kWriteBufferSize) {
            auto flushed = flush();
            if (!flushed) return flushed;
        }
        if (data.size() >= kWriteBufferSize) return file_.append(data);
        buffer_.insert(buffer_.end(), data.begin(), data.end());
        return {};
    }

    tl::expected<void, IoError> copy_from(const platform::PositionedFile& source, std::uint64_t position,
                                          std::uint64_t length) {
        auto flushed = flush();
        if (!flushed) return flushed;
        return file_.append_copy(source, position, length);
    }

    tl::expected<void, IoError> flush() {
        if (buffer_.empty()) return {};
        auto written = file_.append(buffer_);
        if (!written) return written;
        buffer_.clear();
        return {};
    }

private:
    platform::WorkFile& file_;
    std::vector<std::uint8_t> buffer_;
};

struct KeptBlock {
    std::uint64_t old_offset;
    std::uint64_t length;
};

struct SavePlan {
    std::vector<KeptBlock> kept_runs;                    // adjacent kept blocks joined, in old order
    std::vector<std::span<const std::uint8_t>> stored;   // the blocks of the pending writes, in order
    std::vector<std::uint8_t> table_prefix;              // reserved field (0x300) and the two lengths
    std::vector<std::uint8_t> compressed_table;
    std::uint64_t table_position = 0;
    GrfEntryMap new_entries;
};

}  // namespace

FormatsResult<std::shared_ptr<const platform::PositionedFile>> GrfArchive::current_source() const {
    if (!source_) {
        if (!ZELK_TRY(platform::path_exists(path_))) return nullptr;
        return std::make_shared<const platform::PositionedFile>(ZELK_TRY(platform::PositionedFile::open_read(path_)));
    }
    // Another program that saved this archive meanwhile put a new file at its name: our
    // table's offsets mean nothing in it, and our save would throw its changes away.
    if (!ZELK_TRY(source_->is_at(path_)))
        return tl::unexpected(FormatsError::custom(fmt::format(
            "{} was replaced by another program after its table was read; nothing was saved", path_.string())));
    return source_;
}

FormatsResult<void> GrfArchive::queue_repairs() {
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries_)
        if ((entry.flags & kGrfFlagKnownBits) == 0 && !is_directory_record(entry) && !pending_patches_.contains(name) &&
            !pending_removals_.contains(name))
            names.push_back(name);
    if (names.empty()) return {};
    std::sort(names.begin(), names.end());
    log::warn(kTarget, "Repairing {} entries that an older build wrote in an unreadable form", names.size());
    auto source = ZELK_TRY(current_source());
    if (!source) return tl::unexpected(IoError::from_errno(ENOENT).in(fmt::format("Failed to open {}", path_.string())));
    const platform::PositionedFile& file = *source;
    auto file_size = ZELK_TRY(file.size());
    for (const auto& name : names) {
        auto found = entries_.find(resolve_entry_name(name));
        if (found == entries_.end()) return tl::unexpected(FormatsError::file_not_found(name));
        const GrfEntry& entry = found->second;
        std::uint64_t start = entry.offset + kGrfHeaderSize;
        if (entry.offset > file_size || entry.aligned_size > file_size - std::min(file_size, start))
            return tl::unexpected(IoError::unexpected_eof());
        if (entry.flags & (kGrfFlagMixedDes | kGrfFlagHeaderDes))
            return tl::unexpected(FormatsError::unsupported(
                fmt::format("'{}' is a DES-encrypted GRF entry, which this build cannot read", name)));
        // The stream must lie inside the block it claims.
        if (entry.compressed_size > entry.aligned_size) return tl::unexpected(FormatsError::invalid_file_entry());
        std::vector<std::uint8_t> block(entry.compressed_size);
        ZELK_TRY_VOID(file.read_exact_at(start, block));
        auto content = inflate_bounded(block, entry.real_size, entry.real_size);
        std::vector<std::uint8_t> data;
        if (content) {
            data = std::move(*content);
        } else if (entry.compressed_size == entry.real_size) {
            data = std::move(block);  // stored without compression
        } else {
            return tl::unexpected(FormatsError::decompression(content.error().message));
        }
        pending_patches_.insert_or_assign(name, PendingPatch{std::move(data), PendingPatch::Kind::Plain, 0});
    }
    return {};
}

FormatsResult<void> GrfArchive::save(const GrfSaveOptions& options) {
    if (version_ != kGrfVersion200 && version_ != kGrfVersion300)
        return tl::unexpected(FormatsError::unsupported("Only GRF 0x200 and 0x300 save is supported"));
    log::info(kTarget, "GRF save() called - pending patches: {}, pending removals: {}, existing entries: {}",
              pending_patches_.size(), pending_removals_.size(), entries_.size());
    ZELK_TRY_VOID(queue_repairs());
    if (!has_pending_changes()) {
        log::info(kTarget, "No pending changes, skipping save");
        return {};
    }
    bool wide = version_ == kGrfVersion300;
    std::uint64_t offset_limit = wide ? std::numeric_limits<std::uint64_t>::max() : options.u32_field_limit;
    std::uint64_t size_limit = options.u32_field_limit;
    auto backup = backup_path_of(path_);

    const std::shared_ptr<const platform::PositionedFile> old_file = ZELK_TRY(current_source());
    const bool archive_exists = old_file != nullptr;
    std::uint64_t old_size = 0;
    if (archive_exists) old_size = ZELK_TRY(old_file->size());

    SavePlan plan;
    std::vector<GrfTableRecord> records;
    std::uint64_t cursor = 0;
    auto advance = [&](std::uint64_t length) -> FormatsResult<void> {
        if (length > offset_limit - cursor) return tl::unexpected(offset_overflow());
        cursor += length;
        return {};
    };
    auto add_record = [&](const std::string& name, const GrfEntry& entry) -> FormatsResult<void> {
        auto stored_name = ZELK_TRY(encode_entry_name(name));
        records.push_back(GrfTableRecord{std::move(stored_name), entry});
        plan.new_entries.insert_or_assign(name, entry);
        return {};
    };

    // Kept entries in ascending order of their old blocks, ties by name so saves repeat.
    std::vector<const GrfEntryMap::value_type*> kept;
    if (archive_exists)
        for (const auto& item : entries_)
            if (!pending_patches_.contains(item.first) && !pending_removals_.contains(item.first)) kept.push_back(&item);
    std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
        return a->second.offset != b->second.offset ? a->second.offset < b->second.offset : a->first < b->first;
    });
    for (const auto* item : kept) {
        GrfEntry entry = item->second;
        if (is_directory_record(entry)) {
            ZELK_TRY_VOID(add_record(item->first, entry));
            continue;
        }
        if (entry.offset > old_size || entry.aligned_size > old_size - std::min(old_size, entry.offset + kGrfHeaderSize))
            return tl::unexpected(IoError::unexpected_eof());
        std::uint64_t old_offset = entry.offset;
        entry.offset = cursor;
        ZELK_TRY_VOID(advance(entry.aligned_size));
        ZELK_TRY_VOID(add_record(item->first, entry));
        if (!plan.kept_runs.empty() && plan.kept_runs.back().old_offset + plan.kept_runs.back().length == old_offset)
            plan.kept_runs.back().length += entry.aligned_size;
        else if (entry.aligned_size > 0)
            plan.kept_runs.push_back(KeptBlock{old_offset, entry.aligned_size});
    }

    log::info(kTarget, "Adding {} patched files to new GRF", pending_patches_.size());
    std::vector<const std::pair<const std::string, PendingPatch>*> pending;
    for (const auto& item : pending_patches_) pending.push_back(&item);
    std::sort(pending.begin(), pending.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::vector<std::span<const std::uint8_t>> plain_contents;
    for (const auto* item : pending) {
        if (item->second.kind != PendingPatch::Kind::Plain) continue;
        if (item->second.data.size() > size_limit) return tl::unexpected(offset_overflow());
        plain_contents.emplace_back(item->second.data);
    }
    auto deflated = ZELK_TRY(deflate_each(plain_contents, options.deflate_threads));
    std::size_t next_deflated = 0;
    for (const auto* item : pending) {
        const PendingPatch& patch = item->second;
        bool plain = patch.kind == PendingPatch::Kind::Plain;
        std::span<const std::uint8_t> stored = plain ? std::span<const std::uint8_t>(deflated[next_deflated++]) : patch.data;
        if (stored.size() > size_limit) return tl::unexpected(offset_overflow());
        GrfEntry entry;
        entry.compressed_size = static_cast<std::uint32_t>(stored.size());
        entry.aligned_size = entry.compressed_size;
        entry.real_size = plain ? static_cast<std::uint32_t>(patch.data.size()) : patch.original_size;
        entry.flags = kGrfFlagFile;
        entry.offset = cursor;
        ZELK_TRY_VOID(advance(stored.size()));
        ZELK_TRY_VOID(add_record(item->first, entry));
        plan.stored.push_back(stored);
    }
    plan.table_position = cursor;

    auto layout = wide ? GrfRecordLayout::Offset64 : GrfRecordLayout::Offset32;
    auto raw_table = ZELK_TRY(encode_table_records(records, layout));
    auto compressed = deflate_level6(raw_table);
    if (!compressed) return tl::unexpected(IoError::custom(IoError::Kind::Other, compressed.error().message));
    plan.compressed_table = std::move(*compressed);
    if (plan.compressed_table.size() > kU32Max || raw_table.size() > kU32Max) return tl::unexpected(offset_overflow());
    plan.table_prefix.resize(wide ? 12 : 8);
    std::uint8_t* lengths = plan.table_prefix.data() + (wide ? 4 : 0);
    store_u32le(lengths, static_cast<std::uint32_t>(plan.compressed_table.size()));
    store_u32le(lengths + 4, static_cast<std::uint32_t>(raw_table.size()));
    if (records.size() > kU32Max - kGrfCountBias) return tl::unexpected(offset_overflow());
    auto header = encode_grf_header(version_, plan.table_position, static_cast<std::uint32_t>(records.size()));

    // From here on the work file exists; any failure removes it again.
    auto work = ZELK_TRY(platform::WorkFile::create(path_));
    {
        ArchiveWriter writer(work);
        ZELK_TRY_VOID(writer.write(header));
        for (const auto& run : plan.kept_runs)
            ZELK_TRY_VOID(writer.copy_from(*old_file, run.old_offset + kGrfHeaderSize, run.length));
        for (const auto& stored : plan.stored) ZELK_TRY_VOID(writer.write(stored));
        ZELK_TRY_VOID(writer.write(plan.table_prefix));
        ZELK_TRY_VOID(writer.write(plan.compressed_table));
        ZELK_TRY_VOID(writer.flush());
        ZELK_TRY_VOID(work.finish());
    }
    // The name is checked once more just before the swap: the file whose blocks were copied
    // must still be the archive that the new file replaces.
    ZELK_TRY_VOID(current_source());
    ZELK_TRY_VOID(swap_into_place(work.path(), path_, backup, archive_exists, options.swap));
    work.dismiss();
    source_ = std::make_shared<const platform::PositionedFile>(std::move(work.file()));

    replace_entries(std::move(plan.new_entries));
    pending_patches_.clear();
    pending_removals_.clear();
    log::info(kTarget, "GRF save completed - total entries: {}", entries_.size());
    return {};
}

}  // namespace zelk::formats
