#include "platform/exe_path.h"

#include <mutex>

namespace zelk::platform {

namespace {
std::mutex g_mutex;
std::optional<std::filesystem::path> g_override;
}  // namespace

tl::expected<std::filesystem::path, IoError> exe_path() {
    {
        std::lock_guard lock(g_mutex);
        if (g_override) return *g_override;
    }
    return system_exe_path();
}

tl::expected<std::filesystem::path, IoError> exe_dir() {
    auto path = exe_path();
    if (!path) return tl::unexpected(std::move(path.error()));
    // A root ("/", "C:\\") is its own parent: it holds no program, so it has no folder.
    if (!path->has_parent_path() || path->parent_path() == *path) return tl::unexpected(no_exe_dir_error());
    return path->parent_path();
}

IoError no_exe_dir_error() { return IoError::custom(IoError::Kind::NotFound, "Failed to get executable directory"); }

void set_exe_path_for_testing(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(g_mutex);
    g_override = std::move(path);
}

}  // namespace zelk::platform
