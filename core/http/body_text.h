#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelk::core {

// A body's bytes as UTF-8 text by a charset name (as `response_charset` gives it), read as
// the WHATWG Encoding Standard reads a document: the labels of UTF-8, UTF-16LE, UTF-16BE,
// windows-1252 (latin1, iso-8859-1, us-ascii ...), EUC-KR, Shift_JIS, GBK, gb18030 and
// Big5 pick their decoder, any other name (or none) UTF-8. A leading byte order mark
// (UTF-8, UTF-16LE or UTF-16BE) wins over the declared charset and is dropped; invalid
// sequences become U+FFFD.
std::string decode_body_text(std::span<const std::uint8_t> body, std::string_view charset);

}  // namespace zelk::core
