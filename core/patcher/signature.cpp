/*
 * Checks a detached Ed25519 signature. The signature text is trimmed, decoded and measured before
 * OpenSSL verifies it over the whole document, and each failure becomes a SignatureInvalid error
 * whose message carries the label.
 */
#include "core/patcher/signature.h"

#include <memory>

#include <openssl/evp.h>

#include <fmt/format.h>

#include "base/text/whitespace.h"
#include "core/patcher/strict_base64.h"

namespace zelk::core {

CoreResult<void> verify_signature(const SigningPublicKey& key, std::string_view label,
                                  std::span<const std::uint8_t> document, std::string_view signature_text) {
    auto signature = decode_strict_base64(text::trim_white_space(signature_text));
    if (!signature)
        return tl::unexpected(
            CoreError::signature_invalid(fmt::format("Signature for {} is not valid base64: {}", label, signature.error())));
    if (signature->size() != 64)
        return tl::unexpected(CoreError::signature_invalid(
            fmt::format("Signature for {} must be {} bytes, got {}", label, 64, signature->size())));

    // OpenSSL's Ed25519 refuses S >= L, hashes R, the key's bytes as given and the
    // message, and compares the encoding of [S]B - [k]A with R.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // An empty document may have a null data pointer, so this byte lends a valid address; the
    // length passed on is still 0.
    static const std::uint8_t empty_document = 0;
    const std::uint8_t* message = document.empty() ? &empty_document : document.data();
    // Ed25519 takes no separate digest, so the digest type is null and the message goes in with
    // one call. Only a return of exactly 1 counts as verified, since OpenSSL reports errors with 0
    // or negative values.
    const bool verified = context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.key()) == 1 &&
                          EVP_DigestVerify(context.get(), signature->data(), signature->size(), message, document.size()) == 1;
    if (!verified)
        return tl::unexpected(CoreError::signature_invalid(
            fmt::format("Signature for {} does not match its contents. The file was modified in transit, or it was "
                        "signed with a different key.",
                        label)));
    return {};
}

}  // namespace zelk::core
