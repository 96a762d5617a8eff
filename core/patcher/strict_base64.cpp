/*
 * Decodes base64 in two steps: the leading groups of four, which may hold only data, and then the
 * last group, where padding, length and leftover bits are judged. Both steps look symbols up in
 * one table built at compile time. Symbol errors give the byte's numeric value and its offset in
 * the text.
 */
#include "core/patcher/strict_base64.h"

#include <array>

#include <fmt/format.h>

namespace zelk::core {
namespace {

constexpr std::uint8_t invalid = 0xFF;
constexpr char padding = '=';

// Real values end at 63, so 0xFF can mark every byte outside the alphabet, "=" included.
constexpr std::array<std::uint8_t, 256> decode_table = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}();

// Without the cast, a byte above 0x7F could become a negative index where char is signed.
std::uint8_t value_of(char c) { return decode_table[static_cast<unsigned char>(c)]; }

tl::unexpected<std::string> invalid_symbol(char c, std::size_t offset) {
    return tl::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(c), offset));
}

}  // namespace

tl::expected<std::vector<std::uint8_t>, std::string> decode_strict_base64(std::string_view text) {
    const std::size_t length = text.size();
    const std::size_t remainder = length % 4;

    // A single stray character after the last full group (typically a line break) is
    // named before anything else.
    if (remainder == 1 && text.back() != padding && value_of(text.back()) == invalid)
        return invalid_symbol(text.back(), length - 1);

    // Every group but the last is plain data; the last one (complete or not) may hold
    // padding and is judged on its own below.
    std::size_t last_group = length - remainder;
    // A complete last group is held back too: lengths 6 and 8 both give 4 here, and empty text
    // gives 0.
    if (remainder == 0 && last_group >= 4) last_group -= 4;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(length / 4 * 3 + 3);
    for (std::size_t i = 0; i < last_group; i += 4) {
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const std::uint8_t value = value_of(text[i + j]);
            // Padding in an earlier group also ends here, because "=" has no value in the table.
            if (value == invalid) return invalid_symbol(text[i + j], i + j);
            group = (group << 6) | value;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        bytes.push_back(static_cast<std::uint8_t>(group));
    }

    std::array<std::uint8_t, 4> symbols{};
    std::size_t symbol_count = 0;
    std::size_t padding_count = 0;
    std::size_t first_padding = 0;
    char last_symbol = 0;
    for (std::size_t i = last_group; i < length; ++i) {
        const char c = text[i];
        const std::size_t in_group = i - last_group;
        if (c == padding) {
            // Padding may only follow two or three symbols.
            if (in_group < 2) return invalid_symbol(c, i);
            if (padding_count == 0) first_padding = i;
            ++padding_count;
            continue;
        }
        // The error names the first padding and not the data after it: "AB=C" gives symbol 61 at
        // offset 2.
        if (padding_count > 0) return invalid_symbol(padding, first_padding);
        const std::uint8_t value = value_of(c);
        if (value == invalid) return invalid_symbol(c, i);
        symbols[symbol_count++] = value;
        last_symbol = c;
    }

    // One symbol carries 6 bits, too few for a byte, so "ABCDE" fails with length 5. Empty text
    // passes and decodes to no bytes.
    if (length > 0 && symbol_count < 2) return tl::unexpected(fmt::format("Invalid input length: {}", last_group + symbol_count));
    if ((padding_count + symbol_count) % 4 != 0) return tl::unexpected(std::string("Invalid padding"));

    const std::size_t byte_count = symbol_count * 6 / 8;
    const std::uint32_t packed = (std::uint32_t{symbols[0]} << 26) | (std::uint32_t{symbols[1]} << 20) |
                                 (std::uint32_t{symbols[2]} << 14) | (std::uint32_t{symbols[3]} << 8);
    // The symbols are packed from the top bit down, so the bits below the whole bytes must be
    // zero. "QQ==" packs to 0x41000000 and gives the byte 0x41; "QR==" packs to 0x41100000, leaves
    // a bit set and is refused with symbol 82 at offset 1.
    const std::uint32_t unused_bits = byte_count == 0 ? ~std::uint32_t{0} : (~std::uint32_t{0} >> (byte_count * 8));
    if ((packed & unused_bits) != 0)
        return tl::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(last_symbol),
                                          last_group + symbol_count - 1));
    for (std::size_t i = 0; i < byte_count; ++i) bytes.push_back(static_cast<std::uint8_t>(packed >> (24 - 8 * i)));
    return bytes;
}

}  // namespace zelk::core
