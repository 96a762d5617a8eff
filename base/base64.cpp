#include "base/base64.h"

#include <algorithm>

#include <openssl/evp.h>

namespace zelk {

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    // EVP_EncodeBlock takes an int length: whole groups of three bytes at a time keep the
    // pieces joinable without padding in the middle.
    constexpr std::size_t kPiece = 3 * 1024 * 1024;
    std::string text;
    text.reserve(4 * ((bytes.size() + 2) / 3));
    while (!bytes.empty()) {
        const std::size_t length = std::min(bytes.size(), kPiece);
        std::string piece(4 * ((length + 2) / 3), '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(piece.data()), bytes.data(),
                                            static_cast<int>(length));
        piece.resize(static_cast<std::size_t>(written));
        text += piece;
        bytes = bytes.subspan(length);
    }
    return text;
}

}  // namespace zelk
