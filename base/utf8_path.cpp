#include "base/utf8_path.h"

#include <type_traits>

#include "base/text/utf8.h"

namespace zelk {

namespace {

// Paths are UTF-16 where their characters are wide (Windows).
constexpr bool kWidePaths = std::is_same_v<std::filesystem::path::value_type, wchar_t>;

// UTF-16 as UTF-8. A Windows name may hold a surrogate without its pair (the system does
// not check), which the standard library's conversion refuses by throwing: it becomes
// U+FFFD. (A template only so that systems with narrow paths compile it unused.)
template <typename Unit>
std::string utf8_from_utf16(std::basic_string_view<Unit> units) {
    std::string text;
    text.reserve(units.size());
    for (std::size_t index = 0; index < units.size(); ++index) {
        const char32_t unit = static_cast<char16_t>(units[index]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && index + 1 < units.size()) {
            const char32_t next = static_cast<char16_t>(units[index + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                text::append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++index;
                continue;
            }
        }
        text::append_utf8(text, high || low ? char32_t{0xFFFD} : unit);
    }
    return text;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
    // Where paths are wide, bytes that are not UTF-8 become U+FFFD, as no such name can
    // exist there: among them the three-byte forms of surrogates (ED A0 80 to ED BF BF),
    // which the standard library would turn into a lone surrogate rather than refuse.
    // Elsewhere the bytes are copied as they are.
    if (kWidePaths && !text::is_valid_utf8(text)) {
        const std::string lossy = text::decode_utf8_lossy(text);
        return std::filesystem::path(std::u8string(lossy.begin(), lossy.end()));
    }
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
    if constexpr (kWidePaths) return utf8_from_utf16(std::basic_string_view<std::filesystem::path::value_type>(path.native()));
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace zelk
