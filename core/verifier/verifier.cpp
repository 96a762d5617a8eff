#include "core/verifier/verifier.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/exe_dir.h"
#include "core/verifier/file_manifest.h"

namespace zelk::core {

namespace {

constexpr std::string_view log_target = "zelk_core::verifier";

}  // namespace

std::string manifest_url(const PatcherConfig& patcher) {
    std::string_view base = patcher.mirrors.empty() ? placeholder_mirror_url : std::string_view(patcher.mirrors.front().url);
    return fmt::format("{}/manifest.json", base);
}

CoreResult<std::filesystem::path> game_folder(const AppConfig& app) {
    if (app.game_directory) return std::filesystem::path(*app.game_directory);
    return exe_dir();
}

CoreResult<VerificationResult> check_manifest_document(const std::filesystem::path& folder,
                                                       std::span<const std::uint8_t> document) {
    auto manifest = parse_file_manifest(document);
    if (!manifest)
        return tl::unexpected(CoreError::download_failed(fmt::format("Manifest is not valid JSON: {}", manifest.error())));
    log::info(log_target, "Manifest downloaded: {} files", manifest->files.size());
    return check_installed_files(folder, manifest->files);
}

}  // namespace zelk::core
