#include "core/apply/patch_type.h"

#include "base/utf8_path.h"

#include "base/text/ascii.h"
#include "base/text/utf8.h"

namespace zelk::core {

namespace {

// The path's last component, trailing separators and "." components passed over as the
// file system passes over them ("fix.thor/" names fix.thor); empty when only a root or
// nothing is left.
std::string last_component(const std::filesystem::path& path) {
    std::string last;
    for (const std::filesystem::path& element : path.relative_path()) {
        const std::string name = utf8_from_path(element);
        if (!name.empty() && name != ".") last = name;
    }
    return last;
}

}  // namespace

std::string patch_type(const std::filesystem::path& path) {
    const std::string name = last_component(path);
    if (name.empty() || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    const std::string extension = name.substr(dot + 1);
    if (!text::is_valid_utf8(extension)) return {};
    return text::ascii_lowercase(extension);
}

}  // namespace zelk::core
