/*
 * Turns the name of a patch entry into a path below a base folder. The name is cut at both kinds
 * of slash; each component is checked, reread in the given code page unless that is Windows-1252,
 * checked again and appended. The short overload fills in the system's code page and the default
 * decoder, while the long one takes both from its caller. One refused component fails the whole
 * name.
 */
#include "core/entry_path.h"

#include <fmt/format.h>

#include "base/text/utf8.h"
#include "formats/entry_name.h"
#include "platform/code_page.h"

namespace zelk::core {

namespace {

CoreError escapes(std::string_view name) {
    return CoreError::patch_failed(fmt::format("Patch entry '{}' tries to escape the game directory", name));
}

// UTF-16 in the given byte order; nullopt on an odd length or a lone surrogate.
std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    // The bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order.
    auto unit = [&](std::size_t i) -> char32_t {
        auto first = static_cast<unsigned char>(bytes[i]);
        auto second = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? (char32_t{second} << 8 | first) : (char32_t{first} << 8 | second);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t code = unit(i);
        // A low surrogate is legal only right after a high one, and the branch below consumes
        // those, so one met here stands alone.
        if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return std::nullopt;
            char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of 2 then skips the low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        text::append_utf8(out, code);
    }
    return out;
}

// The decode step of the WHATWG Encoding Standard without replacement: a byte order mark
// picks UTF-8 or UTF-16 and is dropped; all other bytes go to the code page's decoder.
std::optional<std::string> reread(std::string_view bytes, CodePage code_page, const MultibyteDecoder& decoder) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        auto rest = bytes.substr(3);
        if (!text::is_valid_utf8(rest)) return std::nullopt;
        return std::string(rest);
    }
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
    // Calling an empty std::function throws, so a missing decoder is reported as "not decoded"
    // instead.
    if (!decoder) return std::nullopt;
    return decoder(code_page_number(code_page), bytes);
}

}  // namespace

CodePage code_page_from_number(unsigned code_page) {
    switch (code_page) {
    case 949: return CodePage::EucKr;
    case 932: return CodePage::ShiftJis;
    case 936: return CodePage::Gbk;
    case 950: return CodePage::Big5;
    // Any other number lands here, and for Windows1252 sanitize_entry_path skips the rereading, so
    // such names keep their text.
    default: return CodePage::Windows1252;
    }
}

unsigned code_page_number(CodePage code_page) {
    switch (code_page) {
    case CodePage::EucKr: return 949;
    case CodePage::ShiftJis: return 932;
    case CodePage::Gbk: return 936;
    case CodePage::Big5: return 950;
    case CodePage::Windows1252: return 1252;
    }
    return 1252;
}

CodePage system_code_page() { return code_page_from_number(platform::system_code_page()); }

const MultibyteDecoder& default_multibyte_decoder() {
    // No multibyte decoder is built in yet: components are kept as they came.
    static const MultibyteDecoder decoder = [](unsigned, std::string_view) -> std::optional<std::string> {
        return std::nullopt;
    };
    return decoder;
}

CoreResult<std::filesystem::path> sanitize_entry_path(const std::filesystem::path& base, std::string_view name) {
    return sanitize_entry_path(base, name, system_code_page(), default_multibyte_decoder());
}

CoreResult<std::filesystem::path> sanitize_entry_path(const std::filesystem::path& base, std::string_view name,
                                                      CodePage code_page, const MultibyteDecoder& decoder) {
    std::filesystem::path path = base;
    bool appended = false;
    std::size_t start = 0;
    // The bound includes name.size(), so "a/" yields a last empty component, which is skipped.
    // After the final component start is size + 1, which ends the loop.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = name.size();
        std::string component(name.substr(start, end - start));
        start = end + 1;
        if (component.empty() || component == ".") continue;
        // On Windows a component such as "C:" names a drive, and appending it could replace the
        // base instead of extending it.
        if (component == ".." || component.find(':') != std::string::npos) return tl::unexpected(escapes(name));
        if (code_page != CodePage::Windows1252) {
            // When either step gives nothing, the component stays as it came.
            if (auto bytes = formats::encode_entry_name(component))
                if (auto decoded = reread(*bytes, code_page, decoder)) component = std::move(*decoded);
            // Decoding can produce text that the first check did not see: a UTF-8 byte order mark
            // followed by ".." passes above, then loses its mark and becomes "..".
            if (component == ".." || component.find_first_of("/:\\") != std::string::npos)
                return tl::unexpected(escapes(name));
        }
        path /= component;
        appended = true;
    }
    // Names such as "" or "./" append nothing, and the result would be the base folder itself.
    if (!appended)
        return tl::unexpected(CoreError::patch_failed(fmt::format("Patch entry '{}' has no usable file name", name)));
    return path;
}

}  // namespace zelk::core
