/*
 * Answers pointer lookups in two ways. For the four table indexes, the first lookup turns base64
 * text into deflated bytes, inflates those into a run of variable-length numbers and sums the
 * differences they hold into a vector of code points, which later lookups index directly.
 * Four-byte gb18030 pointers need no unpacking: a binary search over sorted range starts finds the
 * code point. Damaged table data throws std::logic_error, while a pointer without a mapping is an
 * ordinary result, 0 or nullopt.
 */
#include "base/text/code_page_index.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "base/text/code_page_indexes/packed_index.h"
#include "base/zlib_stream.h"

namespace zelk::text {

namespace {

std::vector<std::uint8_t> from_base64(std::string_view text) {
    // EVP_DecodeBlock writes three bytes for every four characters, padding included, so the
    // buffer must have the full size before it is trimmed.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (written < 0 || text.size() % 4 != 0) throw std::logic_error("code page index: bad base64");
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = static_cast<std::size_t>(std::count(text.end() - std::min<std::size_t>(2, text.size()), text.end(), '='));
    // A text ending in "QQ==" has three bytes written for that group and two padding characters,
    // so one byte of it stays.
    bytes.resize(static_cast<std::size_t>(written) - padding);
    return bytes;
}

// The tables are compiled in, so a table that does not unpack is a fault of the build.
std::vector<char32_t> unpack(const packed_indexes::PackedIndex& packed) {
    auto numbers = inflate_bounded(from_base64(packed.base64), packed.packed_size, packed.packed_size,
                                   TrailingBytes::Refuse);
    if (!numbers || numbers->size() != packed.packed_size)
        throw std::logic_error("code page index: the packed table does not inflate to its size");
    std::vector<char32_t> code_points;
    code_points.reserve(packed.pointer_count);
    // Holds the last mapped code point. Empty pointers leave it alone, so the next difference
    // counts from before the gap.
    std::int64_t previous = 0;
    std::size_t position = 0;
    while (position < numbers->size()) {
        std::uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            // Five bytes at most make one number, which keeps the shift within 64 bits; input that
            // stops inside a number throws too.
            if (position >= numbers->size() || shift > 28) throw std::logic_error("code page index: bad number");
            std::uint8_t byte = (*numbers)[position++];
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) break;
        }
        if (value == 0) {
            code_points.push_back(0);
            continue;
        }
        std::uint64_t zigzag = value - 1;
        // Even values are steps up and odd ones steps down: 0, 1, 2 become 0, -1, +1. Bytes 83 01
        // read as 131, so zigzag is 130 and the step +65, which from 0 gives U+0041.
        std::int64_t delta = (zigzag & 1) ? -static_cast<std::int64_t>((zigzag + 1) / 2) : static_cast<std::int64_t>(zigzag / 2);
        previous += delta;
        // Refusing 0 here keeps a stored 0 free to mean an empty pointer.
        if (previous <= 0 || previous > 0x10FFFF) throw std::logic_error("code page index: code point out of range");
        code_points.push_back(static_cast<char32_t>(previous));
    }
    if (code_points.size() != packed.pointer_count) throw std::logic_error("code page index: wrong pointer count");
    return code_points;
}

// Each function-local static is built when its case first runs, so an index nobody asks for is
// never unpacked. If unpacking throws, the static stays unset and the next call tries again.
const std::vector<char32_t>& table(CodePageIndex index) {
    switch (index) {
        case CodePageIndex::Jis0208: {
            static const std::vector<char32_t> unpacked = unpack(packed_indexes::jis0208);
            return unpacked;
        }
        case CodePageIndex::EucKr: {
            static const std::vector<char32_t> unpacked = unpack(packed_indexes::euc_kr);
            return unpacked;
        }
        case CodePageIndex::Gb18030: {
            static const std::vector<char32_t> unpacked = unpack(packed_indexes::gb18030);
            return unpacked;
        }
        case CodePageIndex::Big5: {
            static const std::vector<char32_t> unpacked = unpack(packed_indexes::big5);
            return unpacked;
        }
    }
    throw std::logic_error("code page index: unknown index");
}

}  // namespace

char32_t index_code_point(CodePageIndex index, std::size_t pointer) {
    const auto& code_points = table(index);
    return pointer < code_points.size() ? code_points[pointer] : 0;
}

std::optional<char32_t> gb18030_ranges_code_point(std::uint32_t pointer) {
    // The upper span, 189000 to 1237575, holds 1048576 pointers, as many as there are code points
    // from U+10000 to U+10FFFF.
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
    // Since GB18030-2005 the two-byte code A8 BC holds U+1E3F, which the ranges would give
    // this pointer; the four-byte code stands for the private-use character instead.
    if (pointer == 7457) return U'\uE7C7';
    const auto& ranges = packed_indexes::gb18030_ranges;
    // Finds the first range starting after the pointer, so the one before it applies; a pointer
    // equal to a start belongs to that range.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), pointer,
                                  [](std::uint32_t value, const packed_indexes::RangeStart& range) { return value < range.pointer; });
    // The first range starts at pointer 0, so every pointer has one at or before it.
    const auto& range = *(after - 1);
    return static_cast<char32_t>(range.code_point + (pointer - range.pointer));
}

}  // namespace zelk::text
