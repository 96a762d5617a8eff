/*
 * Finds the patcher's own folder, asking for the executable's path first so that a failure there
 * gets its own message.
 */
#include "ui/executable_folder.h"

#include <fmt/format.h>

#include "core/exe_dir.h"
#include "platform/exe_path.h"

namespace zelk::ui {

tl::expected<std::filesystem::path, std::string> executable_folder() {
    auto path = platform::exe_path();
    if (!path) return tl::unexpected(fmt::format("Failed to get executable path: {}", path.error().to_string()));
    auto folder = core::exe_dir();
    if (!folder) return tl::unexpected(std::string("Failed to get executable directory"));
    return *folder;
}

}  // namespace zelk::ui
