#include "core/patcher/signing_key.h"

#include <algorithm>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "base/text/whitespace.h"
#include "core/patcher/strict_base64.h"

namespace zelk::core {
namespace {

using BigNumber = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BigNumber big_number() { return BigNumber(BN_new(), &BN_free); }

BigNumber from_decimal(const char* digits) {
    BIGNUM* value = nullptr;
    BN_dec2bn(&value, digits);
    return BigNumber(value, &BN_free);
}

}  // namespace

// OpenSSL accepts any 32 bytes as an Ed25519 public key and only notices a non-point
// when a signature is checked; the key is judged here so that a bad setting is named as
// such. The arithmetic is in OpenSSL's big numbers because only a square test is needed.
bool decodes_to_edwards_point(const std::array<std::uint8_t, 32>& encoding) {
    std::array<std::uint8_t, 32> big_endian{};
    std::reverse_copy(encoding.begin(), encoding.end(), big_endian.begin());
    big_endian[0] &= 0x7F;  // the sign of x

    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), &BN_CTX_free);
    // p = 2^255 - 19; d = -121665/121666 mod p.
    const BigNumber p = from_decimal("57896044618658097711785492504343953926634992332820282019728792003956564819949");
    const BigNumber d = from_decimal("37095705934669439343138083508754565189542113879843219016388785533085940283555");
    BigNumber y = big_number(), y_squared = big_number(), u = big_number(), v = big_number();
    BigNumber x_squared = big_number(), exponent = big_number(), legendre = big_number();
    if (!context || !p || !d || !y || !y_squared || !u || !v || !x_squared || !exponent || !legendre) return false;

    const bool computed =
        BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), y.get()) &&
        BN_nnmod(y.get(), y.get(), p.get(), context.get()) &&
        BN_mod_sqr(y_squared.get(), y.get(), p.get(), context.get()) &&
        // u = y^2 - 1, v = d y^2 + 1; x^2 = u / v (v is never 0 because d is no square).
        BN_mod_sub(u.get(), y_squared.get(), BN_value_one(), p.get(), context.get()) &&
        BN_mod_mul(v.get(), d.get(), y_squared.get(), p.get(), context.get()) &&
        BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), context.get()) &&
        BN_mod_inverse(v.get(), v.get(), p.get(), context.get()) &&
        BN_mod_mul(x_squared.get(), u.get(), v.get(), p.get(), context.get());
    if (!computed) return false;
    if (BN_is_zero(x_squared.get())) return true;

    // Euler's criterion: x^2 has a square root modulo p exactly when its (p-1)/2 power is 1.
    return BN_sub(exponent.get(), p.get(), BN_value_one()) && BN_rshift1(exponent.get(), exponent.get()) &&
           BN_mod_exp(legendre.get(), x_squared.get(), exponent.get(), p.get(), context.get()) &&
           BN_is_one(legendre.get());
}

CoreResult<SigningPublicKey> parse_signing_key(std::string_view setting) {
    auto decoded = decode_strict_base64(text::trim_white_space(setting));
    if (!decoded)
        return tl::unexpected(CoreError::invalid_config("Signing public key is not valid base64: " + decoded.error()));
    if (decoded->size() != 32)
        return tl::unexpected(
            CoreError::invalid_config(fmt::format("Signing public key must be {} bytes, got {}", 32, decoded->size())));

    std::array<std::uint8_t, 32> bytes{};
    std::copy(decoded->begin(), decoded->end(), bytes.begin());
    const auto not_a_key = [] {
        return tl::unexpected(CoreError::invalid_config(
            "Signing public key is not a valid Ed25519 key: signature error: Cannot decompress Edwards point"));
    };
    if (!decodes_to_edwards_point(bytes)) return not_a_key();

    std::shared_ptr<EVP_PKEY> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size()),
                                  &EVP_PKEY_free);
    if (!key) return not_a_key();
    return SigningPublicKey(bytes, std::move(key));
}

}  // namespace zelk::core
