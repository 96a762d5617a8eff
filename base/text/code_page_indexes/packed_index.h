#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The WHATWG Encoding indexes of the four multi-byte code pages, as written by
// tools/whatwg_reference/generate_indexes.mjs. Read them through code_page_index.h.
namespace zelk::text::packed_indexes {

// One index: for each pointer in order an unsigned LEB128 number, 0 for an empty pointer,
// otherwise 1 + zigzag(code point - previous code point); deflated, then base64.
struct PackedIndex {
    std::size_t pointer_count;
    std::size_t packed_size;  // of the LEB128 numbers, before deflating
    std::string_view base64;
};

extern const PackedIndex jis0208;
extern const PackedIndex euc_kr;
extern const PackedIndex gb18030;
extern const PackedIndex big5;

// The index gb18030 ranges: each pointer from `pointer` on counts up from `code_point`
// until the next range starts.
struct RangeStart {
    std::uint32_t pointer;
    std::uint32_t code_point;
};

extern const std::array<RangeStart, 207> gb18030_ranges;

}  // namespace zelk::text::packed_indexes
