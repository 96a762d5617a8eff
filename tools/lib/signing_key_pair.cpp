/*
 * Makes an Ed25519 key pair in memory and signs bytes, text or files with it. The signing calls
 * funnel down: sign_file reads a file and calls sign, which base64-encodes what sign_raw gets from
 * OpenSSL. Copies of a pair share one key handle through the shared_ptr. Failed OpenSSL calls and
 * unreadable input files surface as std::runtime_error.
 */
#include "lib/signing_key_pair.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "base/base64.h"

namespace zelk::tools {

SigningKeyPair SigningKeyPair::generate() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        &EVP_PKEY_CTX_free);
    // Must start null: EVP_PKEY_keygen allocates a new key when it finds null here. The || chain
    // below stops at the first failure, so a null context is not passed on.
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1)
        throw std::runtime_error("Ed25519 key generation failed");
    // The deleter is stored in the shared_ptr here, which is why the header gets by with a forward
    // declaration of evp_pkey_st.
    return SigningKeyPair(std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free));
}

std::array<std::uint8_t, 32> SigningKeyPair::public_key() const {
    std::array<std::uint8_t, 32> bytes{};
    std::size_t length = bytes.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), bytes.data(), &length) != 1 || length != bytes.size())
        throw std::runtime_error("Ed25519 public key export failed");
    return bytes;
}

// 32 bytes make 44 characters, the last one "=".
std::string SigningKeyPair::public_key_text() const { return base64_encode(public_key()); }

std::array<std::uint8_t, 64> SigningKeyPair::sign_raw(std::span<const std::uint8_t> message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::array<std::uint8_t, 64> signature{};
    std::size_t length = signature.size();
    // An empty span may hold a null pointer, so an empty message is passed as this byte's address
    // with length 0.
    static const std::uint8_t empty = 0;
    // The digest argument stays null because Ed25519 does its own hashing, and it signs in one
    // call rather than in updates. length goes in as the buffer's capacity and comes back as the
    // bytes written.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, message.empty() ? &empty : message.data(),
                       message.size()) != 1 ||
        length != signature.size())
        throw std::runtime_error("Ed25519 signing failed");
    return signature;
}

std::string SigningKeyPair::sign(std::span<const std::uint8_t> message) const {
    return base64_encode(sign_raw(message)) + "\n";
}

std::string SigningKeyPair::sign(std::string_view message) const {
    return sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

void SigningKeyPair::sign_file(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened also yields no contents, so this check must come before the
    // signature is written. An empty file passes and is signed as the empty message.
    if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path.string());
    std::ofstream out(path.string() + ".sig", std::ios::binary | std::ios::trunc);
    out << sign(std::span<const std::uint8_t>(contents));
    if (!out) throw std::runtime_error("cannot write " + path.string() + ".sig");
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode_base64(bytes); }

}  // namespace zelk::tools
