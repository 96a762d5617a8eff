#include "base/utf8_path.h"

#include <system_error>

#include "base/text/utf8.h"

namespace zelk {

std::filesystem::path path_from_utf8(std::string_view text) {
    // Where paths are wide (Windows) bytes that are not UTF-8 cannot be converted, and
    // the conversion would throw: those become U+FFFD, as no such name can exist there.
    // Elsewhere the bytes are copied as they are.
    try {
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    } catch (const std::system_error&) {
        const std::string lossy = text::decode_utf8_lossy(text);
        return std::filesystem::path(std::u8string(lossy.begin(), lossy.end()));
    }
}

std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace zelk
