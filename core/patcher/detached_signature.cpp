/*
 * Fetches the signature that lies beside a document and verifies the document's bytes against it.
 * The order is fixed: parse the key, stream the signature through a receiver whose callbacks fill
 * shared locals, sort out failures from those locals, then decode the text and verify it. Success
 * is returned only after verify_signature passes, so a caller may use the document only when the
 * result is not an error.
 */
#include "core/patcher/detached_signature.h"

#include <fmt/format.h>

#include "base/http_status.h"
#include "base/log.h"
#include "base/result.h"
#include "core/http/body_text.h"
#include "core/patcher/signature.h"
#include "core/patcher/signing_key.h"

namespace zelk::core {
namespace {

// A well-formed signature document is 89 bytes; anything near this bound is no signature.
constexpr std::uint64_t max_signature_document = 64 * 1024;

}  // namespace

CoreResult<void> check_detached_signature(HttpClient& client, std::string_view document_url,
                                          std::span<const std::uint8_t> document,
                                          const std::optional<std::string>& signing_public_key,
                                          MissingSignatureText missing_text, std::string_view log_target) {
    // A missing key is an error, not a reason to skip the check; otherwise an unsigned document
    // would pass on a client without a key.
    if (!signing_public_key)
        return tl::unexpected(CoreError::signature_invalid(
            fmt::format("{} cannot be trusted: no signing_public_key is configured to verify its signature",
                        document_url)));
    const SigningPublicKey key = ZELK_TRY(parse_signing_key(*signing_public_key));

    const std::string signature_url = std::string(document_url) + ".sig";
    // Streamed so that the status is judged before any body is read.
    std::vector<std::uint8_t> body;
    bool too_long = false;
    // Once the receiver has seen the head, any failure (a break, the time limit) is one of
    // reading the body.
    bool head_arrived = false;
    BodyReceiver receiver{
        [&](const HttpResponseHead& head) {
            head_arrived = true;
            return head.is_success();
        },
        [&](std::span<const std::uint8_t> piece) {
            // Tested before the insert, so body never grows past 65536 bytes; a body of exactly
            // that length is still accepted.
            if (body.size() + piece.size() > max_signature_document) {
                too_long = true;
                return false;
            }
            body.insert(body.end(), piece.begin(), piece.end());
            return true;
        },
    };
    auto head = client.get(signature_url, {}, receiver);
    if (!head) {
        // Picks the wording by stage: a time limit hit before the head says "Could not fetch", one
        // hit after it says "Could not read".
        const bool reading = head_arrived || head.error().kind == HttpError::Kind::Body;
        return tl::unexpected(CoreError::signature_invalid(
            fmt::format("Could not {} {}: {}", reading ? "read" : "fetch", signature_url, head.error().message)));
    }
    // This check and the too_long one below are reached only when get hands back the head after a
    // callback has returned false.
    if (!head->is_success())
        return tl::unexpected(CoreError::signature_invalid(missing_text(signature_url, status_text(head->status))));
    if (too_long)
        return tl::unexpected(CoreError::signature_invalid(fmt::format(
            "Could not read {}: body longer than {} bytes", signature_url, max_signature_document)));
    const std::string text = decode_body_text(body, response_charset(*head));

    ZELK_TRY_VOID(verify_signature(key, document_url, document, text));
    log::info(log_target, "Signature verified for {}", document_url);
    return {};
}

}  // namespace zelk::core
