#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/core_error.h"

struct evp_pkey_st;

namespace zelk::core {

// A configured Ed25519 public key: the 32 bytes exactly as configured (they, not a fresh
// encoding of the point, enter every verification hash) and the key ready for OpenSSL.
class SigningPublicKey {
public:
    const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
    evp_pkey_st* key() const { return key_.get(); }

private:
    friend CoreResult<SigningPublicKey> parse_signing_key(std::string_view setting);
    SigningPublicKey(std::array<std::uint8_t, 32> bytes, std::shared_ptr<evp_pkey_st> key)
        : bytes_(bytes), key_(std::move(key)) {}

    std::array<std::uint8_t, 32> bytes_;
    std::shared_ptr<evp_pkey_st> key_;
};

// Parses the signing_public_key setting: White_Space at both ends is ignored, the rest
// must be strict base64 of 32 bytes that decode to a point of the curve (small-order
// points included). Fails with InvalidConfig.
CoreResult<SigningPublicKey> parse_signing_key(std::string_view setting);

// True when the 32 bytes decode to a curve point: y (the low 255 bits, taken modulo p)
// has an x with -x^2 + y^2 = 1 + d x^2 y^2. The sign bit is not judged (x = 0 with the
// sign set is taken as x = 0).
bool decodes_to_edwards_point(const std::array<std::uint8_t, 32>& encoding);

}  // namespace zelk::core
