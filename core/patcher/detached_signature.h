#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/core_error.h"
#include "core/http/http_client.h"

namespace zelk::core {

// The caller's text for a signature document that answered with a non-2xx status; it is
// formatted with the signature URL and the status ("404 Not Found"), in that order.
using MissingSignatureText = std::string (*)(std::string_view signature_url, std::string_view status);

// Checks the document just received from document_url against its detached signature at
// document_url + ".sig", fetched with the caller's client. The key is parsed before any
// request, so an absent or malformed key fails without one. Logs "Signature verified for
// {}" under log_target on success. Fails with InvalidConfig (the key) or SignatureInvalid.
CoreResult<void> check_detached_signature(HttpClient& client, std::string_view document_url,
                                          std::span<const std::uint8_t> document,
                                          const std::optional<std::string>& signing_public_key,
                                          MissingSignatureText missing_text, std::string_view log_target);

}  // namespace zelk::core
