/*
 * Fetches the signed patch list and reduces it to the pending entries. fetch_patch_list tries the
 * candidate URLs in order through fetch_verified_list, and the first body whose signature checks
 * out ends the search. Decoding, parsing and filtering against the applied record come after that,
 * so unverified bytes never reach the parser. An error from the record fails the whole call and
 * does not lead to another URL.
 */
#include "core/patcher/patch_list_fetch.h"

#include <optional>

#include <fmt/format.h>

#include "base/http_status.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "base/text/utf8.h"
#include "core/patcher/applied_record.h"
#include "core/patcher/detached_signature.h"
#include "core/patcher/document_request.h"
#include "core/patcher/patch_list_urls.h"

namespace zelk::core {
namespace {

constexpr std::string_view log_target = log::targets::downloader;

// A patch list names files one per line; this bound is far above any real server's.
constexpr std::uint64_t max_patch_list = 64ULL * 1024 * 1024;

std::string missing_list_signature(std::string_view signature_url, std::string_view status) {
    return fmt::format("The patch list signature {} is missing (HTTP {}). Publish it alongside the patch list.",
                       signature_url, status);
}

CoreResult<std::vector<std::uint8_t>> fetch_verified_list(const PatchListSource& source, const std::string& url) {
    auto response = ZELK_TRY(get_document(*source.client, url, max_patch_list));
    if (!response.head.is_success())
        return tl::unexpected(
            CoreError::download_failed("Failed to download patch list: HTTP " + status_text(response.head.status)));
    // The signature is checked over the body as received. Lossy decoding may replace bytes, so
    // checking the decoded text could refuse a list that is validly signed.
    ZELK_TRY_VOID(check_detached_signature(*source.client, url, response.body, source.config.patcher.signing_public_key,
                                           &missing_list_signature, log_target));
    // A member of a local is not moved implicitly on return; without std::move the whole list
    // would be copied.
    return std::move(response.body);
}

}  // namespace

CoreResult<std::vector<PatchEntry>> fetch_patch_list(const PatchListSource& source) {
    const std::vector<std::string> candidates = patch_list_urls(source.config.patcher);
    if (candidates.empty())
        return tl::unexpected(CoreError::invalid_config("No patch list URL and no mirrors configured"));

    std::optional<std::vector<std::uint8_t>> list;
    // Overwritten by each failing candidate, so the caller gets the last one's error while the
    // earlier ones appear only in the log.
    std::optional<CoreError> last_error;
    for (const std::string& url : candidates) {
        log::info(log_target, "Downloading patch list from: {}", url);
        auto body = fetch_verified_list(source, url);
        if (body) {
            list = std::move(*body);
            break;
        }
        log::warn(log_target, "Patch list unavailable at {}: {}", url, body.error().to_string());
        last_error = std::move(body.error());
    }
    if (!list) {
        if (last_error) return tl::unexpected(std::move(*last_error));
        return tl::unexpected(CoreError::download_failed("Patch list unavailable on every mirror"));
    }

    // The body is held as uint8_t and the decoder takes characters, hence the cast. The entries
    // parsed from the text own their strings and do not point into it.
    const std::string text = text::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(list->data()), list->size()));
    const std::vector<PatchEntry> entries = parse_patch_list(text);
    const AppliedPatches applied = ZELK_TRY(load_applied_patches(source.applied_record_path));
    std::vector<PatchEntry> pending = filter_pending(entries, applied);
    log::info(log_target, "Found {} total patches, {} already applied, {} pending", pending.size() + applied.size(),
              applied.size(), pending.size());
    return pending;
}

}  // namespace zelk::core
