#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.h"
#include "core/core_error.h"
#include "formats/grf_archive.h"
#include "platform/name_rules.h"
#include "platform/file_identity.h"

namespace zelk::core {

// Orders archive paths component by component, backslash and slash alike, so that
// data\a.grf and data/a.grf name one archive; each component is compared as the system
// finds files (text::name_key): letter case significant on Linux, while on Windows
// data.grf, DATA.GRF and data.grf. are one archive too.
struct ArchivePathLess {
    text::NameRules rules = platform::system_name_rules();
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

// Whether two paths name one archive by ArchivePathLess.
bool same_archive_path(const std::filesystem::path& a, const std::filesystem::path& b,
                       text::NameRules rules = platform::system_name_rules());

// The state the appliers share during one patch run: where the client lives, the default
// target archive, and every archive opened so far (all saved at the end of the batch).
struct ApplyContext {
    std::filesystem::path base_dir;
    std::filesystem::path target_grf_path;
    std::map<std::filesystem::path, formats::GrfArchive, ArchivePathLess> archives;
    // The running program's file, found from its path the first time a client-folder patch
    // of the run needs it and kept for the rest of the run: once a patch has moved the
    // program aside, Windows still names its old path, where the new file now is. Empty
    // inside when no file could be found there.
    std::optional<std::optional<platform::FileIdentity>> running_program;

    // base_dir is the game folder (core/game_folder.h); target_grf_path is base_dir joined
    // with the patcher section's target_grf. Touches no file; fails only when the
    // executable's folder is needed and cannot be found.
    static CoreResult<ApplyContext> create(const Config& config);
    static CoreResult<ApplyContext> create(const std::optional<std::string>& game_directory, std::string_view target_grf);
};

// The archive the context holds for path: the one opened earlier in the run (with its
// queued changes), else the file opened and read (after restoring it from the backup an
// interrupted save left, see formats::restore_interrupted_save), else, only when no file
// is there, a new empty 0x200 archive. The pointer is never null and stays valid as long as the context.
// An existing archive must pass check_writable first. A failure leaves the context as it
// was; reading failures are Format errors, a failure to read the file's metadata is Io.
CoreResult<formats::GrfArchive*> open_or_create_grf(ApplyContext& context, const std::filesystem::path& path);

}  // namespace zelk::core
