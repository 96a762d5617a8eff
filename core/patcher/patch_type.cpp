/*
 * Derives a patch's type from its file name's last extension in lower case: "a.b.ZGP" gives "zgp".
 */
#include "core/patcher/patch_type.h"

#include "base/text/ascii.h"
#include "base/text/utf8.h"

namespace zelk::core {

std::string patch_type(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    // A leading dot starts no extension, so ".zgp" has no type.
    if (dot == std::string::npos || dot == 0) return {};
    const std::string extension = name.substr(dot + 1);
    if (!text::is_valid_utf8(extension)) return {};
    return text::ascii_lowercase(extension);
}

}  // namespace zelk::core
