/*
 * Sets up the state shared by the patches of a batch and opens each GRF at most once for it.
 * ApplyContext::create fixes the game folder and target archive, and open_or_create_grf then
 * serves archives from the context's map, so later patches build on the changes queued by earlier
 * ones.
 */
#include "core/apply_context.h"

#include <algorithm>

#include "base/log.h"
#include "base/result.h"
#include "core/check_writable.h"
#include "core/exe_dir.h"
#include "formats/grf_reader.h"
#include "platform/positioned_file.h"

namespace zelk::core {

namespace {

constexpr std::string_view kTarget = "zelk_core::patcher";

std::filesystem::path with_forward_slashes(const std::filesystem::path& path) {
    std::string text = path.string();
    std::replace(text.begin(), text.end(), '\\', '/');
    return std::filesystem::path(text);
}

}  // namespace

// Makes data\a.grf and data/a.grf the same key, so one archive spelled both ways is not opened
// twice with separate queued changes.
bool ArchivePathLess::operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return with_forward_slashes(a).compare(with_forward_slashes(b)) < 0;
}

CoreResult<ApplyContext> ApplyContext::create(const Config& config) {
    return create(config.app.game_directory, config.patcher.target_grf);
}

CoreResult<ApplyContext> ApplyContext::create(const std::optional<std::string>& game_directory,
                                              std::string_view target_grf) {
    ApplyContext context;
    // Only an absent folder falls back to the executable's. An empty string is kept and leaves the
    // paths relative to the current folder.
    if (game_directory)
        context.base_dir = std::filesystem::path(*game_directory);
    else
        context.base_dir = ZELK_TRY(exe_dir());
    // A relative name is joined to the game folder, while an absolute one replaces it, as the path
    // operator defines.
    context.target_grf_path = context.base_dir / std::filesystem::path(target_grf);
    return context;
}

CoreResult<formats::GrfArchive*> open_or_create_grf(ApplyContext& context, const std::filesystem::path& path) {
    if (auto held = context.archives.find(path); held != context.archives.end()) return &held->second;
    bool exists = ZELK_TRY(platform::path_exists(path));
    std::optional<formats::GrfArchive> archive;
    if (!exists) {
        log::info(kTarget, "GRF not found, creating new: {}", path.string());
        archive = ZELK_TRY(formats::create_grf(path));
    } else {
        ZELK_TRY_VOID(check_writable(path));
        log::info(kTarget, "Opening existing GRF: {}", path.string());
        archive = ZELK_TRY(formats::open_grf(path));
    }
    // Stored only after opening succeeded, so a failure leaves no entry behind. The context keeps
    // ownership of the archive.
    auto stored = context.archives.emplace(path, std::move(*archive)).first;
    return &stored->second;
}

}  // namespace zelk::core
