/*
 * Converts a UTF-8 name to one byte per character for the GRF file table, stopping at the first
 * character that has no byte. The error quotes that character through quoted_character, which
 * escapes those a reader could not see.
 */
#include "formats/entry_name.h"

#include <fmt/format.h>

#include "base/text/utf8.h"
#include "base/text/windows1252.h"

namespace zelk::formats {

namespace {

// Lies above 0xFF and has no windows-1252 byte, so putting it in place of a broken sequence leads
// to the error return.
constexpr char32_t kReplacement = 0xFFFD;

// Characters that print nothing visible or change the text around them: controls, format
// characters, line and paragraph separators, combining marks, private use, noncharacters.
bool is_printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == 0xAD || (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF))
        return false;
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return false;
    if ((c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F)) return false;
    // The mask catches the last two code points of every plane, such as U+FFFE and U+1FFFF. U+FFFD
    // passes, so the replacement character is quoted as itself.
    if (c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;
    if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 || (c >= 0xE0000 && c <= 0xE0FFF)) return false;
    return true;
}

}  // namespace

std::string quoted_character(char32_t code_point) {
    if (!is_printable(code_point)) return fmt::format("'\\u{{{:x}}}'", static_cast<std::uint32_t>(code_point));
    std::string out = "'";
    text::append_utf8(out, code_point);
    out += '\'';
    return out;
}

FormatsResult<std::string> encode_entry_name(std::string_view text) {
    std::string bytes;
    // Enough for the whole result, since each character takes at least one byte in UTF-8 and gives
    // exactly one here.
    bytes.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        // Ill-formed UTF-8 is no character windows-1252 has; it is quoted as U+FFFD.
        char32_t code_point = text::next_code_point(text, position).value_or(kReplacement);
        std::optional<unsigned char> byte;
        // Values up to 0xFF bypass the table, so U+0080 and the euro sign U+20AC both become byte
        // 0x80 and the conversion cannot be reversed with certainty. The five UTF-8 bytes C3 A9 E2
        // 82 AC become E9 80.
        if (code_point <= 0xFF) byte = static_cast<unsigned char>(code_point);
        else byte = text::windows1252_byte(code_point);
        if (!byte)
            return tl::unexpected(FormatsError::unsupported(fmt::format(
                "Archive entry name '{}' contains {}, which cannot be stored in a single-byte name table "
                "(windows-1252). Rebuild the patch with the path encoded the way the client expects.",
                text, quoted_character(code_point))));
        bytes += static_cast<char>(*byte);
    }
    return bytes;
}

}  // namespace zelk::formats
