/*
 * Computes MD5, SHA-256 and SHA-512 digests through OpenSSL and renders bytes as hexadecimal. A
 * Digest owns one OpenSSL context: the constructor initialises it, update feeds it, and finish
 * takes the result and initialises it again for the same algorithm. Digest::of and the hex helpers
 * run that sequence over a single buffer.
 */
#include "base/hash.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace zelk {

struct Digest::State {
    EVP_MD_CTX* context = nullptr;
    // Kept beside the context because finish needs it for the output size and for the new
    // initialisation.
    const EVP_MD* md = nullptr;
};

namespace {

const EVP_MD* md_of(Digest::Algorithm algorithm) {
    switch (algorithm) {
    case Digest::Algorithm::Md5: return EVP_md5();
    case Digest::Algorithm::Sha256: return EVP_sha256();
    case Digest::Algorithm::Sha512: return EVP_sha512();
    }
    return nullptr;
}

}  // namespace

Digest::Digest(Algorithm algorithm) : state_(std::make_unique<State>()) {
    state_->md = md_of(algorithm);
    state_->context = EVP_MD_CTX_new();
    // A failure here is a broken OpenSSL installation, not an input problem.
    if (!state_->context || EVP_DigestInit_ex(state_->context, state_->md, nullptr) != 1)
        throw std::runtime_error("OpenSSL digest initialisation failed");
}

Digest::~Digest() {
    // A moved-from Digest has a null state_ and nothing to free.
    if (state_ && state_->context) EVP_MD_CTX_free(state_->context);
}

// The source is left without a state, so it may only be destroyed or assigned to: update and
// finish dereference state_.
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&& other) noexcept {
    // State does not free its context, so the old one is released here before the pointer is
    // replaced. Without the self-check, assigning an object to itself would free the context it
    // goes on using.
    if (this != &other) {
        if (state_ && state_->context) EVP_MD_CTX_free(state_->context);
        state_ = std::move(other.state_);
    }
    return *this;
}

void Digest::update(std::span<const std::uint8_t> data) {
    if (!data.empty()) EVP_DigestUpdate(state_->context, data.data(), data.size());
}

void Digest::update(std::string_view data) {
    if (!data.empty()) EVP_DigestUpdate(state_->context, data.data(), data.size());
}

std::vector<std::uint8_t> Digest::finish() {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(state_->md)));
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, out.data(), &length);
    out.resize(length);
    // OpenSSL allows no further update after the final call until the context is initialised
    // again.
    EVP_DigestInit_ex(state_->context, state_->md, nullptr);
    return out;
}

std::vector<std::uint8_t> Digest::of(Algorithm algorithm, std::span<const std::uint8_t> data) {
    Digest digest(algorithm);
    digest.update(data);
    return digest.finish();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high half comes first: 0xA7 gives digits[10] and digits[7], "a7".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string sha256_hex(std::span<const std::uint8_t> data) { return to_hex(Digest::of(Digest::Algorithm::Sha256, data)); }
std::string md5_hex(std::span<const std::uint8_t> data) { return to_hex(Digest::of(Digest::Algorithm::Md5, data)); }

}  // namespace zelk
