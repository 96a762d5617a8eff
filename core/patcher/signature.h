#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/core_error.h"
#include "core/patcher/signing_key.h"

namespace zelk::core {

// Checks a detached signature document (base64 of R and S, White_Space at both ends
// ignored) over the document's exact bytes with plain Ed25519, the cofactorless check
// by comparing encodings. label names the document in the messages. Fails with
// SignatureInvalid.
CoreResult<void> verify_signature(const SigningPublicKey& key, std::string_view label,
                                  std::span<const std::uint8_t> document, std::string_view signature_text);

}  // namespace zelk::core
