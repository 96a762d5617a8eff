#include "core/apply/splice_apply.h"

#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "base/utf8_path.h"
#include "core/apply/check_writable.h"
#include "core/apply/entry_path.h"
#include "core/apply/patch_type.h"
#include "formats/grf_swap.h"
#include "formats/splice_body.h"
#include "formats/splice_patch.h"
#include "formats/splice_state.h"
#include "platform/positioned_file.h"

namespace zelk::core {

namespace {

constexpr std::string_view kTarget = log::targets::patcher;
constexpr std::size_t kShownDigestDigits = 16;

std::function<void(SpliceApplyStage)>& apply_hook() {
    static std::function<void(SpliceApplyStage)> hook;
    return hook;
}

void reach(SpliceApplyStage stage) {
    if (apply_hook()) apply_hook()(stage);
}

// File failures of the applier are format errors that wrap the I/O error, which names the
// file and the step ("Failed to sync /game/sdata.grf: ...").
CoreError format_io(IoError error) { return CoreError(formats::FormatsError(std::move(error))); }

CoreError format_io(const IoError& error, std::string_view step, const std::filesystem::path& path) {
    return format_io(error.in(fmt::format("Failed to {} {}", step, utf8_from_path(path))));
}

CoreError format_custom(std::string text) { return CoreError(formats::FormatsError::custom(std::move(text))); }

// A failure to read the metadata, of whatever kind, counts as the archive being missing.
bool archive_missing(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    return error || !std::filesystem::exists(status);
}

std::string short_digest(const formats::SpliceDigest& digest) {
    return formats::hex_digest(digest).substr(0, kShownDigestDigits);
}

// Appends the body at the truncate offset, checking it as it is copied. Whatever goes wrong
// (the body fails a check, the patch file shrank or changed, a read or write failed), the
// archive is cut back to the truncate offset, where its old header still points past its
// old table.
CoreResult<void> copy_body(const formats::SplicePatch& patch, platform::PositionedFile& archive,
                           const std::filesystem::path& grf_path) {
    auto cut_back = [&](CoreError error) -> CoreResult<void> {
        if (auto cut = archive.set_length(patch.truncate_offset); !cut)
            return tl::unexpected(format_io(cut.error(), "cut back", grf_path));
        return tl::unexpected(std::move(error));
    };
    const CoreError changed = format_custom("splice patch changed on disk while it was being applied");

    auto source = platform::PositionedFile::open_read(patch.path);
    if (!source) return tl::unexpected(format_io(source.error(), "open", patch.path));
    // The length was checked while parsing: a patch of another length now has changed since.
    auto length = source->size();
    if (!length) return cut_back(format_io(length.error(), "read the size of", patch.path));
    if (*length != patch.body_position + patch.body_length) return cut_back(changed);

    auto checked = formats::check_splice_body(
        *source, patch, formats::SpliceBodyDestination{archive, patch.truncate_offset, grf_path});
    if (!checked) {
        const formats::FormatsError& error = checked.error();
        bool ended_early = error.io() && error.io()->kind() == IoError::Kind::UnexpectedEof;
        return cut_back(ended_early ? changed : CoreError(error));
    }
    return {};
}

}  // namespace

void set_splice_apply_hook_for_testing(std::function<void(SpliceApplyStage)> hook) { apply_hook() = std::move(hook); }

CoreResult<void> apply_splice_patch(const std::filesystem::path& patch_path, const ApplyContext& context) {
    formats::SplicePatch patch = ZELK_TRY(formats::parse_splice_patch_fields(patch_path));
    return apply_splice_patch(patch, context);
}

CoreResult<void> apply_splice_patch(const formats::SplicePatch& patch, const ApplyContext& context) {
    std::filesystem::path grf_path = ZELK_TRY(sanitize_entry_path(context.base_dir, patch.target_grf_name));
    log::info(kTarget, "Applying GRF splice patch to {}", grf_path.string());

    if (context.archives.contains(grf_path))
        return tl::unexpected(CoreError::patch_failed(fmt::format(
            "{} is patched by both a .zgp and another patch type in this batch - publish them in separate updates",
            patch.target_grf_name)));
    // An archive that an interrupted save left only as its backup is put back first.
    if (archive_missing(grf_path)) ZELK_TRY_VOID(formats::restore_interrupted_save(grf_path));
    if (archive_missing(grf_path))
        return tl::unexpected(CoreError::patch_failed(fmt::format(
            "{} is missing - it has to be installed in full before it can be patched", patch.target_grf_name)));
    ZELK_TRY_VOID(check_writable(grf_path));

    auto archive = platform::PositionedFile::open_read_write(grf_path);
    if (!archive) return tl::unexpected(format_io(archive.error(), "open", grf_path));
    formats::GrfState state = ZELK_TRY(formats::read_grf_state(*archive));
    if (state.digest == patch.after_state) {
        log::info(kTarget, "{} already has this splice patch", patch.target_grf_name);
        return {};
    }
    if (state.digest != patch.before_state)
        return tl::unexpected(format_custom(fmt::format(
            "{} is not the version this patch was built for (expected state {}, found {}). The archive differs "
            "from the server's copy - it has to be downloaded in full again.",
            grf_path.string(), short_digest(patch.before_state), short_digest(state.digest))));
    if (state.table_end != patch.truncate_offset)
        return tl::unexpected(format_custom(fmt::format("splice patch expects the GRF table to end at {}, but it ends at {}",
                                                        patch.truncate_offset, state.table_end)));

    // Until the header is written it points at the old table, which ends at the truncate
    // offset: everything from here to the header write leaves the old archive readable.
    if (auto cut = archive->set_length(patch.truncate_offset); !cut)
        return tl::unexpected(format_io(cut.error(), "cut back", grf_path));
    reach(SpliceApplyStage::BeforeBodyCopy);
    ZELK_TRY_VOID(copy_body(patch, *archive, grf_path));
    if (auto synced = archive->sync_to_disk(); !synced) return tl::unexpected(format_io(synced.error(), "sync", grf_path));

    reach(SpliceApplyStage::BeforeHeaderWrite);
    if (auto written = archive->write_all_at(0, patch.new_header); !written)
        return tl::unexpected(format_io(written.error(), "write the header of", grf_path));
    if (auto synced = archive->sync_to_disk(); !synced) return tl::unexpected(format_io(synced.error(), "sync", grf_path));

    formats::GrfState reached = ZELK_TRY(formats::read_grf_state(*archive));
    if (reached.digest != patch.after_state)
        return tl::unexpected(
            format_custom(fmt::format("{} did not reach the expected state after patching", grf_path.string())));
    log::info(kTarget, "Splice applied: {}", patch.target_grf_name);
    return {};
}

CoreResult<std::optional<SpliceFit>> splice_patch_fits(const std::filesystem::path& patch_path,
                                                       const std::filesystem::path& base_dir) {
    if (patch_type(patch_path) != "zgp") return std::nullopt;
    formats::SplicePatch patch = ZELK_TRY(formats::parse_splice_patch_fields(patch_path));
    std::filesystem::path grf_path = ZELK_TRY(sanitize_entry_path(base_dir, patch.target_grf_name));
    if (archive_missing(grf_path)) return SpliceFit{std::move(grf_path), true, std::move(patch)};
    formats::GrfState state = ZELK_TRY(formats::grf_state_of(grf_path));
    bool fits = state.digest == patch.before_state || state.digest == patch.after_state;
    return SpliceFit{std::move(grf_path), fits, std::move(patch)};
}

}  // namespace zelk::core
