/*
 * Checks the path from configured key text and signature text to a verdict: strict base64
 * decoding, then a length check, then for keys a curve point check and for signatures the Ed25519
 * equation. Keys and signatures are made freshly by SigningKeyPair, so the expected values are
 * error texts and not fixed signatures. The small helpers turn a result into one string, which
 * lets accepted and refused input be compared in the same way. The exact wording matters, because
 * it shows which of the stages refused the input.
 */
#include "core/patcher/signature.h"

#include <gtest/gtest.h>

#include "core/patcher/signing_key.h"
#include "core/patcher/strict_base64.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using test::bytes_of;
using test::SigningKeyPair;

// One text serves a wrong key, a changed document and an S outside its range, so these tests
// cannot tell those causes apart.
std::string bad_match(std::string_view label) {
    return "Signature verification failed: Signature for " + std::string(label) +
           " does not match its contents. The file was modified in transit, or it was signed with a different key.";
}

// Faults are named by the byte value and its offset: 61 is '=' and 10 is a line feed. The last
// symbol must leave its unused bits zero. In "QR==" the R stands for 17, binary 010001, and one
// byte uses just its top two bits, so the remaining 0001 is refused. In "QUJ=" the J stands for 9,
// binary 001001, and its last two bits 01 are left over.
TEST(StrictBase64Test, DecodesCanonicalTextAndNamesEachFault) {
    struct Case {
        std::string_view text;
        std::string error;  // empty: decodes to `bytes`
        std::string bytes;
    };
    const Case cases[] = {
        {"", "", ""},
        {"QQ==", "", "A"},
        {"QUI=", "", "AB"},
        {"QUJD", "", "ABC"},
        {"QUJDRA==", "", "ABCD"},
        {"+/+/", "", "\xFB\xFF\xBF"},
        {"QQ", "Invalid padding", ""},
        {"QUI", "Invalid padding", ""},
        {"QQ=", "Invalid padding", ""},
        {"Q", "Invalid input length: 1", ""},
        {"QUJDR", "Invalid input length: 5", ""},
        {"Q===", "Invalid symbol 61, offset 1.", ""},
        {"====", "Invalid symbol 61, offset 0.", ""},
        {"QQ=A", "Invalid symbol 61, offset 2.", ""},
        {"QQ==QUJD", "Invalid symbol 61, offset 2.", ""},
        {"QR==", "Invalid last symbol 82, offset 1.", ""},
        {"QUJ=", "Invalid last symbol 74, offset 2.", ""},
        {"QUJD\n", "Invalid symbol 10, offset 4.", ""},
        {" QQ==", "Invalid symbol 32, offset 0.", ""},
        {"QU-_", "Invalid symbol 45, offset 2.", ""},
        {"QQ==\n", "Invalid symbol 10, offset 4.", ""},
    };
    for (const Case& c : cases) {
        auto decoded = decode_strict_base64(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes) << c.text;
        } else {
            ASSERT_FALSE(decoded) << c.text;
            EXPECT_EQ(decoded.error(), c.error) << c.text;
        }
    }
}

TEST(StrictBase64Test, RoundTripsEveryLength) {
    std::vector<std::uint8_t> bytes;
    // The lengths 0 to 69 pass through all three remainders modulo 3, and so through no padding,
    // two '=' and one '='. The vector grows after the check, so the first round encodes nothing.
    for (int length = 0; length < 70; ++length) {
        auto decoded = decode_strict_base64(test::base64_encode(bytes));
        ASSERT_TRUE(decoded) << length;
        EXPECT_EQ(*decoded, bytes);
        bytes.push_back(static_cast<std::uint8_t>(length * 37 + 11));
    }
}

std::string key_error(std::string_view setting) {
    auto key = parse_signing_key(setting);
    return key ? std::string("accepted") : key.error().to_string();
}

TEST(SigningKeyTest, AcceptsAGeneratedKeyWithSurroundingWhiteSpace) {
    const auto pair = SigningKeyPair::generate();
    // Trimming covers Unicode white space as well as ASCII: U+00A0 before the key and U+3000 after
    // it are removed too.
    for (const std::string& setting :
         {pair.public_key_text(), pair.public_key_text() + "\n", "  " + pair.public_key_text() + " \r\n",
          "\u00A0" + pair.public_key_text() + "\u3000"}) {
        auto key = parse_signing_key(setting);
        ASSERT_TRUE(key) << key.error().to_string();
        EXPECT_EQ(key->bytes(), pair.public_key());
    }
}

TEST(SigningKeyTest, RefusesMalformedSettings) {
    const std::string text = SigningKeyPair::generate().public_key_text();
    const std::string prefix = "Invalid configuration: Signing public key ";
    // A 32-byte key takes 44 characters, the last of them '='. Cut to 43 it has lost its padding,
    // although the symbols themselves are fine.
    EXPECT_EQ(key_error(text.substr(0, 43)), prefix + "is not valid base64: Invalid padding");
    // White space is removed at the ends but not inside the text, so the space is reported as a
    // symbol at offset 20.
    EXPECT_EQ(key_error(text.substr(0, 20) + " " + text.substr(20)),
              prefix + "is not valid base64: Invalid symbol 32, offset 20.");
    // Empty text is valid base64 for zero bytes, so it passes the decoder and is refused by the
    // length check.
    EXPECT_EQ(key_error(""), prefix + "must be 32 bytes, got 0");
    EXPECT_EQ(key_error("   \n"), prefix + "must be 32 bytes, got 0");
    EXPECT_EQ(key_error(test::base64_encode(std::vector<std::uint8_t>(31, 1))), prefix + "must be 32 bytes, got 31");
    EXPECT_EQ(key_error(test::base64_encode(std::vector<std::uint8_t>(33, 1))), prefix + "must be 32 bytes, got 33");
}

TEST(SigningKeyTest, JudgesWhetherTheBytesAreACurvePoint) {
    const std::string not_a_point =
        "Invalid configuration: Signing public key is not a valid Ed25519 key: signature error: Cannot decompress "
        "Edwards point";
    // The encoding holds y in little-endian order with the sign of x in the top bit of byte 31, so
    // byte 0 set to 2 means y = 2.
    std::array<std::uint8_t, 32> encoding{};
    encoding[0] = 2;  // y = 2 has no x on the curve
    EXPECT_EQ(key_error(test::base64_encode(encoding)), not_a_point);
    encoding[31] = 0x80;  // the sign bit does not change that
    EXPECT_EQ(key_error(test::base64_encode(encoding)), not_a_point);

    encoding = {};
    encoding[0] = 1;  // the neutral point (x = 0, y = 1)
    EXPECT_EQ(key_error(test::base64_encode(encoding)), "accepted");
    encoding[31] = 0x80;  // x = 0 with its sign bit set is taken as x = 0
    EXPECT_EQ(key_error(test::base64_encode(encoding)), "accepted");

    // y = p + 1 is y = 1 taken modulo p; y = 0 gives x^2 = -1, which has a root.
    std::array<std::uint8_t, 32> above_p{};
    // p is 2^255 - 19, which is ED, thirty times FF, then 7F in little-endian order. EE in the
    // first byte makes it p + 1, and 7F at the end keeps the sign bit clear.
    above_p.fill(0xFF);
    above_p[0] = 0xEE;
    above_p[31] = 0x7F;
    EXPECT_EQ(key_error(test::base64_encode(above_p)), "accepted");
    EXPECT_EQ(key_error(test::base64_encode(std::array<std::uint8_t, 32>{})), "accepted");

    // Every generated key is a point.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(decodes_to_edwards_point(SigningKeyPair::generate().public_key()));
}

class VerifySignatureTest : public ::testing::Test {
protected:
    SigningKeyPair pair = SigningKeyPair::generate();
    // pair must be declared before key, because key is parsed from its text. The result is
    // dereferenced unchecked, which relies on a generated key being accepted.
    SigningPublicKey key = *parse_signing_key(pair.public_key_text());
    std::vector<std::uint8_t> document = bytes_of("a.thor 00ff 12\nb.zelk\n");
    const std::string label = "http://127.0.0.1/patchlist.txt";

    std::string error_of(std::span<const std::uint8_t> bytes, std::string_view signature) {
        auto result = verify_signature(key, label, bytes, signature);
        return result ? "verified" : result.error().to_string();
    }
};

TEST_F(VerifySignatureTest, AcceptsTheOperatorsSignatureInItsDocumentForms) {
    const std::string signature = pair.sign(document);
    // 64 bytes make 88 base64 characters: 21 groups of three bytes give 84, and the last byte
    // gives two symbols and "==". sign adds one character more, and the next checks show that the
    // text verifies with or without it.
    EXPECT_EQ(signature.size(), 89u);
    EXPECT_EQ(error_of(document, signature), "verified");
    EXPECT_EQ(error_of(document, signature.substr(0, 88)), "verified");
    EXPECT_EQ(error_of(document, "  " + signature.substr(0, 88) + "\r\n\r\n"), "verified");
    // An empty document can be signed too. Its signature is not a special case.
    EXPECT_EQ(error_of({}, pair.sign(std::string_view())), "verified");
}

TEST_F(VerifySignatureTest, RefusesSignaturesThatDoNotMatch) {
    const std::string signature = pair.sign(document);
    EXPECT_EQ(error_of(document, SigningKeyPair::generate().sign(document)), bad_match(label));

    auto changed = document;
    // Turns the 'h' of "a.thor" into 'i', a change of a single bit.
    changed[3] ^= 0x01;
    EXPECT_EQ(error_of(changed, signature), bad_match(label));
    auto extended = document;
    // White space at the end is forgiven in the signature text but not in the document, whose
    // bytes are signed exactly as they are.
    extended.push_back('\n');
    EXPECT_EQ(error_of(extended, signature), bad_match(label));
    EXPECT_EQ(error_of({}, signature), bad_match(label));
}

TEST_F(VerifySignatureTest, RefusesSWithTheGroupOrderAdded) {
    // S + L satisfies the same equation, but only S < L is accepted.
    const auto raw = pair.sign_raw(document);
    static const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    auto shifted = raw;
    unsigned carry = 0;
    // S lies in bytes 32 to 63, least significant first, so the addition runs upwards and carries
    // the overflow of each byte into the next. Bytes 0 to 31 are R and stay as they are.
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = shifted[32 + i] + order[i] + carry;
        shifted[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // S < L and L < 2^253, so the sum stays below 2^254 and fits. A carry left over here would
    // mean that shifted is not S + L.
    ASSERT_EQ(carry, 0u);
    EXPECT_EQ(error_of(document, test::base64_encode(raw)), "verified");
    EXPECT_EQ(error_of(document, test::base64_encode(shifted)), bad_match(label));

    auto top_bit = raw;
    // Byte 63 is the highest byte of S, so this bit alone lifts S far above L.
    top_bit[63] |= 0x80;
    EXPECT_EQ(error_of(document, test::base64_encode(top_bit)), bad_match(label));
}

TEST_F(VerifySignatureTest, NamesMalformedSignatureDocuments) {
    const std::string prefix = "Signature verification failed: Signature for " + label;
    const auto raw = pair.sign_raw(document);
    const std::string text = test::base64_encode(raw);
    // A line break after 76 characters, as some encoders insert, lies inside the text and is not
    // trimmed away.
    EXPECT_EQ(error_of(document, text.substr(0, 76) + "\n" + text.substr(76)),
              prefix + " is not valid base64: Invalid symbol 10, offset 76.");
    // 63 and 65 bytes are both encoded correctly, so the decoder lets them through and the length
    // check names the size.
    EXPECT_EQ(error_of(document, test::base64_encode(std::span(raw).first(63))), prefix + " must be 64 bytes, got 63");
    std::vector<std::uint8_t> longer(raw.begin(), raw.end());
    longer.push_back(0);
    EXPECT_EQ(error_of(document, test::base64_encode(longer)), prefix + " must be 64 bytes, got 65");
    EXPECT_EQ(error_of(document, ""), prefix + " must be 64 bytes, got 0");
}

TEST_F(VerifySignatureTest, TheNeutralKeyAcceptsTheNeutralSignature) {
    // A small-order key is accepted as configured: with A the neutral point, R = [S]B
    // for S = 0 is the neutral point's encoding and verifies over any document.
    std::array<std::uint8_t, 32> neutral{};
    neutral[0] = 1;
    auto weak = parse_signing_key(test::base64_encode(neutral));
    ASSERT_TRUE(weak);
    std::array<std::uint8_t, 64> signature{};
    signature[0] = 1;
    EXPECT_TRUE(verify_signature(*weak, label, document, test::base64_encode(signature)));
}

}  // namespace
}  // namespace zelk::core
