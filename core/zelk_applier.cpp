/*
 * Copies the entries of a ZELK archive into the target GRF. All target names are checked before
 * the GRF is opened; then each entry is verified against its MD5, looked up and handed to the GRF,
 * either in its sealed form or extracted. The first error ends the patch, and entries already
 * handed over are not taken back here.
 */
#include "core/zelk_applier.h"

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "core/entry_name_check.h"
#include "formats/zelk_archive.h"

namespace zelk::core {

namespace {

constexpr std::string_view kTarget = log::targets::patcher;

// A target name that is present wins over the archive name. The result refers into the entry, so
// the archive must stay alive while it is used.
const std::string& grf_name_of(const formats::ZelkEntry& entry) {
    return entry.target_name ? *entry.target_name : entry.name;
}

}  // namespace

CoreResult<void> apply_zelk_patch(const std::filesystem::path& patch_path, ApplyContext& context) {
    log::info(kTarget, "Applying ZELK patch with MD5 verification");
    formats::ZelkArchive archive = ZELK_TRY(formats::open_zelk_archive(patch_path));
    // A separate pass, because open_or_create_grf may create the file: a bad name in the last
    // entry stops the patch before the GRF is touched.
    for (const auto& entry : archive.entries) ZELK_TRY_VOID(check_grf_entry_name(grf_name_of(entry), "ZELK"));
    formats::GrfArchive* grf = ZELK_TRY(open_or_create_grf(context, context.target_grf_path));

    for (const auto& name : formats::entry_names(archive)) {
        log::info(kTarget, "Extracting and verifying: {}", name);
        // Two different failures: an extraction error is passed on by ZELK_TRY, while false means
        // that the digest did not match.
        bool verified = ZELK_TRY(formats::extract_and_verify(archive, name));
        if (!verified) return tl::unexpected(CoreError::patch_failed("MD5 verification failed for: " + name));
        const formats::ZelkEntry* entry = formats::lookup_entry(archive, name);
        if (!entry) return tl::unexpected(CoreError::patch_failed("Entry not found: " + name));
        const std::string& grf_name = grf_name_of(*entry);
        if (entry->sealed) {
            auto stored = ZELK_TRY(formats::extract_raw(archive, name));
            log::info(kTarget, "Patching sealed file: {} -> {} ({} sealed bytes, {} original)", name, grf_name,
                      stored.size(), entry->original_size);
            // The sealed bytes go in as stored, so their length says nothing about the content's
            // size and original_size has to travel with them. The move comes after the log line,
            // which still reads stored.size().
            grf->patch_file_raw(grf_name, std::move(stored), entry->original_size);
        } else {
            auto content = ZELK_TRY(formats::extract(archive, name));
            log::info(kTarget, "Patching file: {} -> {} ({} bytes)", name, grf_name, content.size());
            grf->patch_file(grf_name, std::move(content));
        }
    }
    return {};
}

}  // namespace zelk::core
