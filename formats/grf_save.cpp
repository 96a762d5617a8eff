// GrfArchive::save and its repair step: the whole new archive is laid out and every
// fallible computation done (names, sizes, offsets, deflating) before the work file is
// created, so a refused save leaves nothing behind.
#include <algorithm>
#include <array>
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

// What a save writes, worked out in full before the work file exists.
struct SavePlan {
    std::array<std::uint8_t, kGrfHeaderSize> header{};
    std::vector<KeptBlock> kept_runs;                   // adjacent kept blocks joined, in old order
    std::vector<std::vector<std::uint8_t>> deflated;    // the queued contents deflated; `stored` points into them
    std::vector<std::span<const std::uint8_t>> stored;  // the blocks of the queued writes, in order
    std::vector<std::uint8_t> table_prefix;             // reserved field (0x300) and the two lengths
    std::vector<std::uint8_t> compressed_table;
    GrfEntryMap new_entries;                            // the table once the new file is in place
};

// What a save starts from: the archive's table and its queued changes, and the size of the
// file whose blocks are kept (none when the archive is not on disk yet).
struct SaveInput {
    std::uint32_t version;
    const GrfEntryMap& entries;
    const std::unordered_map<std::string, PendingPatch>& patches;
    const std::unordered_set<std::string>& removals;
    std::optional<std::uint64_t> old_size;
};

// Lays the new archive out block after block: kept blocks first in their old order, then
// the queued writes by name, then the table. Refuses any offset or size past what the
// version's fields hold.
class SavePlanner {
public:
    SavePlanner(const SaveInput& input, const GrfSaveOptions& options)
        : input_(input),
          wide_(input.version == kGrfVersion300),
          offset_limit_(wide_ ? std::numeric_limits<std::uint64_t>::max() : options.u32_field_limit),
          size_limit_(options.u32_field_limit),
          deflate_threads_(options.deflate_threads) {}

    // Kept entries in ascending order of their old blocks, ties by name so saves repeat.
    FormatsResult<void> place_kept_entries() {
        if (!input_.old_size) return {};
        const std::uint64_t old_size = *input_.old_size;
        std::vector<const GrfEntryMap::value_type*> kept;
        for (const auto& item : input_.entries)
            if (!input_.patches.contains(item.first) && !input_.removals.contains(item.first)) kept.push_back(&item);
        std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
            return a->second.offset != b->second.offset ? a->second.offset < b->second.offset : a->first < b->first;
        });
        for (const auto* item : kept) {
            GrfEntry entry = item->second;
            if (is_directory_record(entry)) {
                ZELK_TRY_VOID(add_record(item->first, entry));
                continue;
            }
            if (entry.offset > old_size ||
                entry.aligned_size > old_size - std::min(old_size, entry.offset + kGrfHeaderSize))
                return tl::unexpected(IoError::unexpected_eof());
            std::uint64_t old_offset = entry.offset;
            entry.offset = cursor_;
            ZELK_TRY_VOID(advance(entry.aligned_size));
            ZELK_TRY_VOID(add_record(item->first, entry));
            auto& runs = plan_.kept_runs;
            if (!runs.empty() && runs.back().old_offset + runs.back().length == old_offset)
                runs.back().length += entry.aligned_size;
            else if (entry.aligned_size > 0)
                runs.push_back(KeptBlock{old_offset, entry.aligned_size});
        }
        return {};
    }

    // The queued writes by name; plain contents are deflated together, over the threads
    // the options give.
    FormatsResult<void> place_queued_writes() {
        std::vector<const std::pair<const std::string, PendingPatch>*> pending;
        for (const auto& item : input_.patches) pending.push_back(&item);
        std::sort(pending.begin(), pending.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        std::vector<std::span<const std::uint8_t>> plain_contents;
        for (const auto* item : pending) {
            if (item->second.kind != PendingPatch::Kind::Plain) continue;
            if (item->second.data.size() > size_limit_) return tl::unexpected(offset_overflow());
            plain_contents.emplace_back(item->second.data);
        }
        plan_.deflated = ZELK_TRY(deflate_each(plain_contents, deflate_threads_));
        std::size_t next_deflated = 0;
        for (const auto* item : pending) {
            const PendingPatch& patch = item->second;
            bool plain = patch.kind == PendingPatch::Kind::Plain;
            std::span<const std::uint8_t> stored =
                plain ? std::span<const std::uint8_t>(plan_.deflated[next_deflated++]) : patch.data;
            if (stored.size() > size_limit_) return tl::unexpected(offset_overflow());
            GrfEntry entry;
            entry.compressed_size = static_cast<std::uint32_t>(stored.size());
            entry.aligned_size = entry.compressed_size;
            entry.real_size = plain ? static_cast<std::uint32_t>(patch.data.size()) : patch.original_size;
            entry.flags = kGrfFlagFile;
            entry.offset = cursor_;
            ZELK_TRY_VOID(advance(stored.size()));
            ZELK_TRY_VOID(add_record(item->first, entry));
            plan_.stored.push_back(stored);
        }
        return {};
    }

    // The table after the last block, and the header that points at it.
    FormatsResult<SavePlan> finish() && {
        auto layout = wide_ ? GrfRecordLayout::Offset64 : GrfRecordLayout::Offset32;
        auto raw_table = ZELK_TRY(encode_table_records(records_, layout));
        auto compressed = deflate_level6(raw_table);
        if (!compressed) return tl::unexpected(IoError::custom(IoError::Kind::Other, compressed.error().message));
        plan_.compressed_table = std::move(*compressed);
        if (plan_.compressed_table.size() > kU32Max || raw_table.size() > kU32Max)
            return tl::unexpected(offset_overflow());
        plan_.table_prefix.resize(wide_ ? 12 : 8);
        std::uint8_t* lengths = plan_.table_prefix.data() + (wide_ ? 4 : 0);
        store_u32le(lengths, static_cast<std::uint32_t>(plan_.compressed_table.size()));
        store_u32le(lengths + 4, static_cast<std::uint32_t>(raw_table.size()));
        if (records_.size() > kU32Max - kGrfCountBias) return tl::unexpected(offset_overflow());
        plan_.header = encode_grf_header(input_.version, cursor_, static_cast<std::uint32_t>(records_.size()));
        return std::move(plan_);
    }

private:
    FormatsResult<void> advance(std::uint64_t length) {
        if (length > offset_limit_ - cursor_) return tl::unexpected(offset_overflow());
        cursor_ += length;
        return {};
    }

    FormatsResult<void> add_record(const std::string& name, const GrfEntry& entry) {
        auto stored_name = ZELK_TRY(encode_entry_name(name));
        records_.push_back(GrfTableRecord{std::move(stored_name), entry});
        plan_.new_entries.insert_or_assign(name, entry);
        return {};
    }

    const SaveInput& input_;
    const bool wide_;
    const std::uint64_t offset_limit_;
    const std::uint64_t size_limit_;
    const unsigned deflate_threads_;
    std::uint64_t cursor_ = 0;
    std::vector<GrfTableRecord> records_;
    SavePlan plan_;
};

FormatsResult<SavePlan> plan_save(const SaveInput& input, const GrfSaveOptions& options) {
    SavePlanner planner(input, options);
    ZELK_TRY_VOID(planner.place_kept_entries());
    log::info(kTarget, "Adding {} patched files to new GRF", input.patches.size());
    ZELK_TRY_VOID(planner.place_queued_writes());
    return std::move(planner).finish();
}

// Writes the plan to a work file beside the target and forces it to disk; on failure the
// work file is removed again. Kept blocks are copied from old_file, the file the plan's
// offsets were read from.
FormatsResult<platform::WorkFile> write_plan(const SavePlan& plan, const std::filesystem::path& target,
                                             const platform::PositionedFile* old_file) {
    auto work = ZELK_TRY(platform::WorkFile::create(target));
    ArchiveWriter writer(work);
    ZELK_TRY_VOID(writer.write(plan.header));
    for (const auto& run : plan.kept_runs)
        ZELK_TRY_VOID(writer.copy_from(*old_file, run.old_offset + kGrfHeaderSize, run.length));
    for (const auto& stored : plan.stored) ZELK_TRY_VOID(writer.write(stored));
    ZELK_TRY_VOID(writer.write(plan.table_prefix));
    ZELK_TRY_VOID(writer.write(plan.compressed_table));
    ZELK_TRY_VOID(writer.flush());
    ZELK_TRY_VOID(work.finish());
    return work;
}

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
    auto backup = backup_path_of(path_);

    const std::shared_ptr<const platform::PositionedFile> old_file = ZELK_TRY(current_source());
    const bool archive_exists = old_file != nullptr;
    std::optional<std::uint64_t> old_size;
    if (archive_exists) old_size = ZELK_TRY(old_file->size());

    SavePlan plan = ZELK_TRY(
        plan_save(SaveInput{version_, entries_, pending_patches_, pending_removals_, old_size}, options));
    auto work = ZELK_TRY(write_plan(plan, path_, old_file.get()));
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
