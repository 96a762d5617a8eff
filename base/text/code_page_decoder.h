#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::text {

// Decodes bytes by the WHATWG Encoding Standard's decode algorithm with the encoding of a
// Windows code page and fatal error mode: bytes beginning with EF BB BF are UTF-8, with
// FF FE UTF-16LE, with FE FF UTF-16BE (each without the mark); all other bytes use
// EUC-KR for 949, Shift_JIS for 932, GBK (the gb18030 decoder, four-byte codes included)
// for 936 and Big5 for 950.
//
// Returns the text as UTF-8, or nullopt when the bytes are malformed in that encoding, and
// nullopt for every other code page (1252, 1250, 65001, ...), whose names are never read
// again: in both cases the caller keeps the name it had.
std::optional<std::string> decode_with_code_page(unsigned code_page, std::string_view bytes);

// The encodings of the Standard that the decoders here implement besides UTF-8 (GBK is
// read by the gb18030 decoder, as the Standard does).
enum class MultibyteEncoding { Utf16Le, Utf16Be, EucKr, ShiftJis, Gb18030, Big5 };

// Decodes bytes with the encoding's decoder in replacement mode, as a browser reads a
// document: every error becomes U+FFFD and decoding goes on; a byte order mark is not
// looked at. Never fails.
std::string decode_replacing(MultibyteEncoding encoding, std::string_view bytes);

}  // namespace zelk::text
