#include "formats/grf_swap.h"

#include <system_error>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "formats/grf_reader.h"
#include "platform/positioned_file.h"

namespace zelk::formats {

namespace {

constexpr std::string_view kTarget = log::targets::grf;

}  // namespace

std::filesystem::path backup_path_of(const std::filesystem::path& archive) {
    return std::filesystem::path(archive).replace_extension("grf.bak");
}

FormatsResult<bool> restore_interrupted_save(const std::filesystem::path& archive) {
    if (ZELK_TRY(platform::path_exists(archive))) return false;
    auto backup = backup_path_of(archive);
    if (!ZELK_TRY(platform::path_exists(backup))) return false;
    // Only an archive that reads is worth putting back; anything else stays where it is.
    if (!open_grf(backup)) return false;
    ZELK_TRY_VOID(platform::rename_path(backup, archive));
    (void)platform::sync_directory(archive.parent_path());
    log::warn(kTarget, "{} was missing after an interrupted save: restored it from {}", archive.string(),
              backup.string());
    return true;
}

FormatsResult<void> swap_into_place(const std::filesystem::path& temporary, const std::filesystem::path& archive,
                                    const std::filesystem::path& backup, bool archive_exists,
                                    const GrfSwapOperations& operations) {
    auto rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        return operations.rename ? operations.rename(from, to) : platform::rename_path(from, to);
    };
    auto link = [&](const std::filesystem::path& existing, const std::filesystem::path& name) {
        return operations.link ? operations.link(existing, name) : platform::link_path(existing, name);
    };
    auto finish = [&](tl::expected<void, IoError> result) -> FormatsResult<void> {
        (void)platform::sync_directory(archive.parent_path());
        if (!result) return tl::unexpected(result.error());
        return {};
    };

    if (!archive_exists) return finish(rename(temporary, archive));

    auto backup_taken = platform::path_exists(backup);
    if (!backup_taken) return finish(tl::unexpected(backup_taken.error()));
    // A save cut off after making its linked backup leaves a second name of the archive
    // itself: removing that name loses nothing.
    std::error_code not_compared;
    if (*backup_taken && std::filesystem::equivalent(archive, backup, not_compared) && platform::delete_file(backup))
        backup_taken = false;
    if (*backup_taken) {
        log::warn(kTarget, "{} is left from an earlier save and is kept; {} is replaced without passing through it",
                  backup.string(), archive.string());
        return finish(rename(temporary, archive));
    }
    if (link(archive, backup)) {
        auto replaced = rename(temporary, archive);
        (void)platform::delete_file(backup);
        return finish(replaced);
    }

    auto moved = rename(archive, backup);
    if (!moved) return finish(moved);
    auto replaced = rename(temporary, archive);
    if (!replaced) {
        // Without this the archive would exist only as the backup, and the next run would
        // create an empty archive in its place.
        (void)rename(backup, archive);
        return finish(replaced);
    }
    (void)platform::delete_file(backup);
    return finish(replaced);
}

}  // namespace zelk::formats
