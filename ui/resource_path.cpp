#include "ui/resource_path.h"

#include <array>

#include <fmt/format.h>

#include "base/result.h"
#include "base/text/utf8.h"
#include "platform/exe_path.h"
#include "platform/positioned_file.h"

namespace zelk::ui {
bool has_entry(const std::filesystem::path& path) { return platform::path_exists(path).value_or(false); }

std::string display_path(const std::filesystem::path& path) { return text::decode_utf8_lossy(path.string()); }

std::string exe_dir_failure_text(const IoError& error) {
    if (error == platform::no_exe_dir_error()) return error.to_string();
    return fmt::format("Failed to get executable path: {}", error.to_string());
}

tl::expected<std::filesystem::path, std::string> find_resource(Host& host, std::string_view relative) {
    const auto folder = ZELK_TRY(platform::exe_dir().map_error(exe_dir_failure_text));
    const std::filesystem::path path(relative);
    const std::array<std::filesystem::path, 3> candidates = {folder / path, folder / "public" / path,
                                                             folder / "assets" / path};
    for (const auto& candidate : candidates)
        if (has_entry(candidate)) return candidate;

    if (auto resources = host.resource_dir()) {
        const std::filesystem::path candidate = *resources / path;
        if (has_entry(candidate)) return candidate;
    }
    return tl::unexpected(fmt::format(
        "Resource not found: '{}'. Searched in:\n  - {}\n  - {}\n  - {}\nPlace the file in one of those locations or "
        "update the path in config.yml.",
        relative, display_path(candidates[0]), display_path(candidates[1]), display_path(candidates[2])));
}

tl::expected<std::string, std::string> resolve_resource(Host& host, std::string_view relative) {
    return find_resource(host, relative).map(display_path);
}

}  // namespace zelk::ui
