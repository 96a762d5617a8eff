#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace zelk::tools {

// An Ed25519 key pair made with OpenSSL for a test, a demo or a benchmark, signing the way
// an operator publishes detached signatures. Failures throw: they are bugs of the caller.
class SigningKeyPair {
public:
    // A fresh random key pair.
    static SigningKeyPair generate();

    // The 32 public key bytes.
    std::array<std::uint8_t, 32> public_key() const;
    // The public key as the configuration holds it (signing_public_key): standard base64.
    std::string public_key_text() const;

    // The 64 signature bytes (R then S) over the message.
    std::array<std::uint8_t, 64> sign_raw(std::span<const std::uint8_t> message) const;
    // The signature document's text over the message: 88 base64 characters and "\n".
    std::string sign(std::span<const std::uint8_t> message) const;
    std::string sign(std::string_view message) const;
    // Writes the signature document of the file beside it (path + ".sig").
    void sign_file(const std::filesystem::path& path) const;

private:
    explicit SigningKeyPair(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

// Standard base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace zelk::tools
