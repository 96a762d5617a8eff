#include "core/verifier/verifier.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/http_status.h"
#include "base/result.h"
#include "core/game_folder.h"
#include "core/http/user_agent.h"
#include "core/patcher/detached_signature.h"
#include "core/patcher/document_request.h"
#include "core/verifier/file_manifest.h"

namespace zelk::core {

namespace {

constexpr std::string_view log_target = log::targets::verifier;

// Far above any real manifest (a line of some 150 bytes per file); a body this long is
// refused before it is held.
constexpr std::uint64_t max_manifest = 256ULL * 1024 * 1024;

// Passed by address to check_detached_signature, so its parameters must keep matching the callback
// type used there.
std::string missing_manifest_signature(std::string_view signature_url, std::string_view status) {
    return fmt::format("{} is missing (HTTP {}). Sign the manifest before publishing it.", signature_url, status);
}

}  // namespace

std::string manifest_url(const PatcherConfig& patcher) {
    // The explicit string_view gives both branches one type and avoids copying the url; the view
    // borrows from patcher, which outlives the format call.
    std::string_view base = patcher.mirrors.empty() ? placeholder_mirror_url : std::string_view(patcher.mirrors.front().url);
    return fmt::format("{}/manifest.json", base);
}

// Does not check a signature itself, so callers must have done that before passing the bytes.
CoreResult<VerificationResult> check_manifest_document(const std::filesystem::path& folder,
                                                       std::span<const std::uint8_t> document) {
    auto manifest = parse_file_manifest(document);
    if (!manifest)
        return tl::unexpected(CoreError::download_failed(fmt::format("Manifest is not valid JSON: {}", manifest.error())));
    // Counts GRF entries too, so this number can be higher than total_files in the result.
    log::info(log_target, "Manifest downloaded: {} files", manifest->files.size());
    return check_installed_files(folder, manifest->files);
}

CoreResult<VerificationResult> verify_installation(Config config) {
    const std::string url = manifest_url(config.patcher);
    const std::filesystem::path folder = ZELK_TRY(game_folder(config));
    HttpClientOptions options = with_user_agent({});
    options.total_timeout = std::chrono::seconds(60);
    const std::shared_ptr<HttpClient> client = ZELK_TRY(HttpClient::create(options));

    log::info(log_target, "Starting game file verification");
    log::info(log_target, "Downloading file manifest from: {}", url);
    HttpBytesResponse response = ZELK_TRY(get_document(*client, url, max_manifest));
    if (!response.head.is_success())
        return tl::unexpected(
            CoreError::download_failed("Failed to download manifest: HTTP " + status_text(response.head.status)));
    ZELK_TRY_VOID(check_detached_signature(*client, url, response.body, config.patcher.signing_public_key,
                                           &missing_manifest_signature, log_target));
    return check_manifest_document(folder, response.body);
}

}  // namespace zelk::core
