#include "formats/grf_swap.h"

#include "platform/positioned_file.h"

namespace zelk::formats {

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

    (void)platform::delete_file(backup);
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
