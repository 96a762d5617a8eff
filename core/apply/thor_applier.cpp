#include "core/apply/thor_applier.h"

#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "base/text/whitespace.h"
#include "core/apply/entry_name_check.h"
#include "core/apply/entry_path.h"
#include "formats/thor_patch.h"
#include "platform/exe_path.h"
#include "platform/file_identity.h"
#include "platform/positioned_file.h"

namespace zelk::core {

namespace {

constexpr std::string_view kTarget = log::targets::patcher;

// Whether path names the running program's file: the same file by identity, so that a
// link, or on Windows a name in other letter case, counts too, and a file that a patch of
// this run wrote at the program's name after moving it aside does not. Either identity
// that cannot be found makes it not.
bool is_running_program(const std::filesystem::path& path, ApplyContext& context) {
    if (!context.running_program) {
        std::optional<platform::FileIdentity> found;
        if (auto executable = platform::exe_path())
            if (auto identity = platform::file_identity(*executable)) found = *identity;
        context.running_program = found;
    }
    if (!*context.running_program) return false;
    auto identity = platform::file_identity(path);
    return identity && *identity == *context.running_program;
}

// The file is on the disk when this returns: the record may name its patch next.
CoreResult<void> write_client_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    auto written = platform::PositionedFile::create_truncated(path).and_then([&](platform::PositionedFile file) {
        return file.write_all_at(0, data).and_then([&] { return file.sync_to_disk(); }).and_then([&] {
            return file.close();
        });
    });
    if (!written) return tl::unexpected(written.error().in(fmt::format("Failed to write {}", path.string())));
    return {};
}

CoreResult<void> merge_into_grf(formats::ThorPatch& patch, ApplyContext& context) {
    // A target name of only white space trims to nothing and selects the context's target archive,
    // while " data.grf " becomes data.grf under the game folder.
    std::string_view target = text::trim_white_space(patch.target_grf_name);
    ZELK_TRY_VOID(check_path_name(target, "THOR target name"));
    std::filesystem::path grf_path =
        target.empty() ? context.target_grf_path : ZELK_TRY(sanitize_entry_path(context.base_dir, target));
    log::info(kTarget, "THOR patch merges into GRF: {}", grf_path.string());
    // The archive is opened or created before the entries are looked at, so this happens even when
    // the patch holds nothing but integrity files.
    formats::GrfArchive* archive = ZELK_TRY(open_or_create_grf(context, grf_path));
    for (auto& entry : patch.entries) {
        if (formats::is_integrity_file(entry.name)) continue;
        if (entry.removal) {
            log::info(kTarget, "Removing file: {}", entry.name);
            archive->remove_file(entry.name);
        } else {
            log::info(kTarget, "Adding/updating file: {}", entry.name);
            // The content is moved out of the patch, which is why this route takes the patch as
            // non-const and must visit each entry only once.
            archive->patch_file(entry.name, std::move(entry.data));
        }
    }
    return {};
}

// The folders that gained or lost a name while a patch was written: each is synced once the
// patch is written, so that no name a patch made or removed is lost after the record names
// the patch. As where a work file is renamed into place, a folder the system cannot sync is
// left as it is.
class ChangedFolders {
public:
    // The folders of path that are missing now: creating them adds each one's name to its parent.
    void note_missing_folders_of(const std::filesystem::path& path) {
        std::error_code error;
        for (auto folder = path.parent_path(); !folder.empty() && !std::filesystem::exists(folder, error);
             folder = folder.parent_path())
            note(folder.parent_path());
    }
    void note_folder_of(const std::filesystem::path& path) { note(path.parent_path()); }
    void sync() const {
        for (const auto& folder : folders_) (void)platform::sync_directory(folder);
    }

private:
    // A game folder given as "" is the current folder.
    void note(const std::filesystem::path& folder) { folders_.insert(folder.empty() ? std::filesystem::path(".") : folder); }
    std::set<std::filesystem::path> folders_;
};

CoreResult<void> write_into_client_folder(const formats::ThorPatch& patch, ApplyContext& context) {
    log::info(kTarget, "THOR patch targets the client directory ({} entries)", patch.entries.size());
    // Every path is checked before the first write, so a patch refused for one entry has
    // changed nothing on disk.
    std::vector<std::optional<std::filesystem::path>> paths;
    paths.reserve(patch.entries.size());
    for (const auto& entry : patch.entries) {
        if (formats::is_integrity_file(entry.name))
            paths.emplace_back();
        else
            paths.emplace_back(ZELK_TRY(sanitize_entry_path(context.base_dir, entry.name)));
    }
    ChangedFolders changed;
    for (std::size_t index = 0; index < patch.entries.size(); ++index) {
        const auto& entry = patch.entries[index];
        if (!paths[index]) continue;
        const std::filesystem::path& path = *paths[index];
        changed.note_folder_of(path);
        if (entry.removal) {
            log::info(kTarget, "Removing client file: {}", path.string());
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            continue;
        }
        changed.note_missing_folders_of(path);
        // An entry at the top of a game folder given as "" (the current folder) has no
        // folder to make.
        if (path.has_parent_path())
            if (auto made = platform::create_folders(path.parent_path()); !made)
                return tl::unexpected(
                    CoreError(made.error().in(fmt::format("Failed to create the folder {}", path.parent_path().string()))));
        if (is_running_program(path, context)) {
            std::filesystem::path old_path = path;
            old_path += ".old";
            // A file left at the old name by an earlier update is replaced.
            if (auto moved = platform::rename_path(path, old_path); !moved)
                return tl::unexpected(CoreError(moved.error().in(fmt::format(
                    "Failed to move the running program {} aside to {}", path.string(), old_path.string()))));
            log::info(kTarget, "{} is running: moved aside to {}, the new one runs from the next start", path.string(),
                      old_path.string());
        }
        log::info(kTarget, "Writing client file: {}", path.string());
        ZELK_TRY_VOID(write_client_file(path, entry.data));
    }
    changed.sync();
    return {};
}

}  // namespace

CoreResult<void> apply_thor_patch(const std::filesystem::path& patch_path, ApplyContext& context) {
    formats::ThorPatch patch = ZELK_TRY(formats::parse_thor_patch(patch_path));
    // Integrity entries are checked here too, although both routes skip them later, so a bad name
    // on one of them still refuses the patch.
    for (const auto& entry : patch.entries) {
        if (patch.merge)
            ZELK_TRY_VOID(check_grf_entry_name(entry.name, "THOR"));
        else
            ZELK_TRY_VOID(check_path_name(entry.name, "THOR entry name"));
    }
    if (patch.merge) return merge_into_grf(patch, context);
    return write_into_client_folder(patch, context);
}

}  // namespace zelk::core
