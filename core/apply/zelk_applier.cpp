/*
 * Queues the contents of a ZELK archive in the context's target GRF. The names are checked first,
 * then the GRF is opened, then all entries are extracted together, and finally the results are
 * queued one by one in table order. Nothing reaches the GRF on disk until the context's archives
 * are saved.
 */
#include "core/apply/zelk_applier.h"

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "core/apply/entry_name_check.h"
#include "formats/zelk_archive.h"

namespace zelk::core {

namespace {

constexpr std::string_view kTarget = log::targets::patcher;

// A target name that is present but empty still wins over the entry's own name. The result refers
// into the entry, so it is valid only as long as the archive is.
const std::string& grf_name_of(const formats::ZelkEntry& entry) {
    return entry.target_name ? *entry.target_name : entry.name;
}

}  // namespace

CoreResult<void> apply_zelk_patch(const std::filesystem::path& patch_path, ApplyContext& context) {
    log::info(kTarget, "Applying ZELK patch with MD5 verification");
    formats::ZelkArchive archive = ZELK_TRY(formats::open_zelk_archive(patch_path));
    for (const auto& entry : archive.entries) ZELK_TRY_VOID(check_grf_entry_name(grf_name_of(entry), "ZELK"));
    formats::GrfArchive* grf = ZELK_TRY(open_or_create_grf(context, context.target_grf_path));

    // Every entry is read, unpacked and checked once, side by side; the first failure in
    // table order ends the patch after the entries before it are queued.
    formats::ZelkExtraction extraction = formats::extract_entries(archive);
    for (std::size_t index = 0; index < archive.entries.size(); ++index) {
        const formats::ZelkEntry& entry = archive.entries[index];
        log::info(kTarget, "Extracting and verifying: {}", entry.name);
        // The contents stop before the first failed entry. If the third of five fails, contents
        // holds two elements, indexes 0 and 1 are queued, and index 2 returns the error.
        if (index == extraction.contents.size()) return tl::unexpected(CoreError(std::move(*extraction.error)));
        auto& bytes = extraction.contents[index];
        const std::string& grf_name = grf_name_of(entry);
        if (entry.sealed) {
            log::info(kTarget, "Patching sealed file: {} -> {} ({} sealed bytes, {} original)", entry.name, grf_name,
                      bytes.size(), entry.original_size);
            // The sealed bytes go in as they are, so their own length says nothing about the
            // unpacked size, which has to be passed along.
            grf->patch_file_raw(grf_name, std::move(bytes), entry.original_size);
        } else {
            log::info(kTarget, "Patching file: {} -> {} ({} bytes)", entry.name, grf_name, bytes.size());
            grf->patch_file(grf_name, std::move(bytes));
        }
    }
    return {};
}

}  // namespace zelk::core
