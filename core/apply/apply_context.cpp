#include "core/apply/apply_context.h"

#include "base/utf8_path.h"
#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "core/apply/check_writable.h"
#include "core/game_folder.h"
#include "formats/grf_reader.h"
#include "formats/grf_swap.h"
#include "platform/positioned_file.h"

namespace zelk::core {

namespace {

constexpr std::string_view kTarget = log::targets::patcher;

// The components that name the file: backslash and slash alike, and neither a "." inside
// the path nor a trailing separator counts, so data/./a.grf (a target_grf of ./a.grf) and
// data/a.grf (a patch's sanitised target) are one archive and not two that overwrite each
// other's saves. A leading "." is kept, as it changes nothing once joined.
std::vector<std::string> components_of(const std::filesystem::path& path, text::NameRules rules) {
    std::string text = utf8_from_path(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::vector<std::string> components;
    bool first = true;
    for (const auto& element : path_from_utf8(text)) {
        std::string component = utf8_from_path(element);
        bool skipped = component.empty() || (component == "." && !first);
        first = false;
        if (!skipped) components.push_back(text::name_key(component, rules));
    }
    return components;
}

}  // namespace

bool ArchivePathLess::operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return components_of(a, rules) < components_of(b, rules);
}

bool same_archive_path(const std::filesystem::path& a, const std::filesystem::path& b, text::NameRules rules) {
    return components_of(a, rules) == components_of(b, rules);
}

CoreResult<ApplyContext> ApplyContext::create(const Config& config) {
    return create(config.app.game_directory, config.patcher.target_grf);
}

CoreResult<ApplyContext> ApplyContext::create(const std::optional<std::string>& game_directory,
                                              std::string_view target_grf) {
    ApplyContext context;
    context.base_dir = ZELK_TRY(game_folder(game_directory));
    context.target_grf_path = context.base_dir / path_from_utf8(target_grf);
    return context;
}

CoreResult<formats::GrfArchive*> open_or_create_grf(ApplyContext& context, const std::filesystem::path& path) {
    if (auto held = context.archives.find(path); held != context.archives.end()) return &held->second;
    bool exists = ZELK_TRY(platform::path_exists(path));
    // Before anything is created in its place: an archive that an interrupted save left
    // only as its backup is put back, or the next save would drop every entry it held.
    if (!exists) exists = ZELK_TRY(formats::restore_interrupted_save(path));
    if (!exists) {
        log::info(kTarget, "GRF not found, creating new: {}", path.string());
    } else {
        ZELK_TRY_VOID(check_writable(path));
        log::info(kTarget, "Opening existing GRF: {}", path.string());
    }
    auto archive = exists ? formats::open_grf(path) : formats::create_grf(path);
    if (!archive) return tl::unexpected(std::move(archive.error()));
    auto stored = context.archives.emplace(path, std::move(*archive)).first;
    return &stored->second;
}

}  // namespace zelk::core
