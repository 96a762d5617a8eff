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

void set_exe_path_for_testing(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(g_mutex);
    g_override = std::move(path);
}

}  // namespace zelk::platform
