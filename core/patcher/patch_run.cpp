/*
 * Runs the pending patches in list order: each is downloaded, checked and then either applied to
 * the context or held back. Archives are saved once after the loop, and the names collected on the
 * way are recorded only after that save. A held splice patch leaves the held list when a later
 * patch fits the same archive; whatever is still held at the end turns the run into a failure. Any
 * earlier error returns at once, before the record is touched.
 */
#include "core/patcher/patch_run.h"

#include "base/utf8_path.h"
#include <memory>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "base/text/ascii.h"
#include "core/apply/apply_context.h"
#include "core/apply/check_writable.h"
#include "core/apply/patch_apply.h"
#include "core/apply/splice_apply.h"
#include "core/download/partial_files.h"
#include "core/download/progress_cell.h"
#include "core/file_digest.h"
#include "core/patcher/applied_record.h"
#include "platform/name_rules.h"
#include "platform/positioned_file.h"

namespace zelk::core {
namespace {

constexpr std::string_view log_target = log::targets::patcher;

// The run's progress function behind one lock for the whole run, poisoned by a call that throws.
using RunProgress = GuardedCallback<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>;

// The error_code overload keeps a failed removal from throwing, so a leftover file does not fail a
// run.
void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Needs entry.checksum to be present, since it is dereferenced without a test. On a mismatch the
// file and its partial files are removed before the error is returned.
CoreResult<void> check_checksum(const std::filesystem::path& file, const PatchEntry& entry) {
    const std::string digest = ZELK_TRY(sha256_file_hex(file));
    // Hex digits compare without regard to case. A checksum of another length, such as a truncated
    // one, counts as a mismatch and not as a malformed list.
    if (entry.checksum->size() == digest.size() && text::ascii_iequals(*entry.checksum, digest)) return {};
    remove_quietly(file);
    cleanup_partial_files(file);
    return tl::unexpected(CoreError::patch_failed(fmt::format("Checksum mismatch for {}", entry.file_name)));
}

}  // namespace

CoreResult<void> process_pending_patches(const PatchRunSetup& setup, const std::vector<PatchEntry>& entries,
                                         PatchProgressFunction progress) {
    const std::uint64_t count = entries.size();
    if (count == 0) return {};

    ApplyContext context = ZELK_TRY(ApplyContext::create(setup.config));
    // Comes before the loop so that an archive that cannot be written ends the run before anything
    // is downloaded. A target that does not exist yet is not checked.
    if (ZELK_TRY(platform::path_exists(context.target_grf_path))) ZELK_TRY_VOID(check_writable(context.target_grf_path));

    // Shared ownership lets every download's callback hold the same guarded function, so one lock
    // covers the whole run and not just one file.
    const auto run_progress = std::make_shared<RunProgress>(std::move(progress));
    std::vector<std::string> applied_names;
    applied_names.reserve(entries.size());
    std::vector<HeldSplicePatch> held;

    for (std::uint64_t index = 0; index < count; ++index) {
        const PatchEntry& entry = entries[index];
        log::info(log_target, "Processing patch {}/{}: {}", index + 1, count, entry.file_name);
        // The name comes from the list and is joined to the download folder below, so it has to be
        // judged before the path is built.
        if (!is_usable_patch_name(entry.file_name))
            return tl::unexpected(CoreError::patch_failed(fmt::format(
                "Patch list entry {} does not name a file inside the download folder; refusing it", entry.file_name)));
        if (platform::system_name_rules() == text::NameRules::Windows)
            if (auto problem = text::first_windows_name_problem(entry.file_name))
                return tl::unexpected(CoreError::patch_failed(
                    fmt::format("Patch list entry {}: '{}' {}; refusing it", entry.file_name, problem->component,
                                text::windows_name_problem_text(problem->problem))));

        const std::filesystem::path destination = setup.download_dir / path_from_utf8(entry.file_name);
        ZELK_TRY_VOID(setup.downloader.download_with_mirrors(
            entry.file_name, destination, [run_progress, index, count](std::uint64_t downloaded, std::uint64_t total) {
                run_progress->call(index, count, downloaded, total);
            },
            entry.size));

        if (entry.checksum && setup.config.patcher.verify_checksums) ZELK_TRY_VOID(check_checksum(destination, entry));

        // Three outcomes follow: no value applies the file without a splice patch, a value that
        // does not fit holds it, and a fitting value first settles the held patches of that
        // archive.
        const std::optional<SpliceFit> fit = ZELK_TRY(splice_patch_fits(destination, context.base_dir));
        if (fit && !fit->fits) {
            log::info(log_target, "{} does not fit {} as it is now - held until a later patch shows the archive is past it",
                      entry.file_name, fit->grf_path.string());
            // The download stays on disk and the name is not recorded yet; both are settled by a
            // later fitting patch or after the loop.
            held.push_back(HeldSplicePatch{entry.file_name, fit->grf_path, destination});
            continue;
        }
        // Example: A and B do not fit archive X and are held, then C fits X. A and B are put down
        // as applied without being run, their files are removed, and C is applied, so the names
        // are recorded as A, B, C. A patch held for archive Y stays held.
        if (fit) {
            std::vector<HeldSplicePatch> still_held;
            for (HeldSplicePatch& patch : held) {
                if (!same_archive_path(patch.target_grf, fit->grf_path)) {
                    still_held.push_back(std::move(patch));
                    continue;
                }
                log::info(log_target, "{} skipped: {} is already past it", patch.name, fit->grf_path.string());
                applied_names.push_back(patch.name);
                remove_quietly(patch.file);
            }
            held = std::move(still_held);
        }

        // The pointer refers into fit, which lives until the end of this pass of the loop.
        ZELK_TRY_VOID(apply_patch_file(destination, context, fit ? &fit->patch : nullptr));
        applied_names.push_back(entry.file_name);
        remove_quietly(destination);
    }

    log::info(log_target, "Flushing {} batched patches", applied_names.size());
    // Saving has to come before recording. If a name were recorded first and the save then failed,
    // the next run would leave out a patch that the archive never received.
    ZELK_TRY_VOID(flush_grfs(context));
    for (const std::string& name : applied_names)
        ZELK_TRY_VOID(mark_patch_applied(setup.patch_list.applied_record_path, name));

    // Checked after the save and the recording, so the patches that did apply are kept. The held
    // names are not recorded and therefore stay pending for the next run; their files are removed,
    // and the message names just the first of them.
    if (!held.empty()) {
        const HeldSplicePatch& first = held.front();
        std::string text = fmt::format(
            "{} is not the version {} was built for, nor one a later patch was. The archive differs from the server's "
            "copy - it has to be downloaded in full again.",
            first.target_grf.string(), first.name);
        for (const HeldSplicePatch& patch : held) remove_quietly(patch.file);
        return tl::unexpected(CoreError::patch_failed(std::move(text)));
    }
    return {};
}

}  // namespace zelk::core
