#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zelk::text {

// The WHATWG Encoding indexes behind the multi-byte code pages.
enum class CodePageIndex { Jis0208, EucKr, Gb18030, Big5 };

// The code point the index gives a pointer; 0 when the index leaves the pointer empty or
// the pointer lies past its end (no index maps a pointer to U+0000). The first lookup of
// an index unpacks it, safely when several threads look up at once.
char32_t index_code_point(CodePageIndex index, std::size_t pointer);

// The code point of a gb18030 four-byte pointer by the index gb18030 ranges; nullopt for
// the pointers the ranges leave out.
std::optional<char32_t> gb18030_ranges_code_point(std::uint32_t pointer);

}  // namespace zelk::text
