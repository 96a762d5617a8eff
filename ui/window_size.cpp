#include "ui/window_size.h"

#include <algorithm>

#include "base/log.h"
#include "base/log_targets.h"

namespace zelk::ui {
namespace {

constexpr std::string_view log_target = log::targets::ui;

int clamped(std::uint32_t side) {
    // Compared while still unsigned: 3000000000 becomes 32767 here, and only then is cast to int.
    return static_cast<int>(std::min<std::uint32_t>(side, static_cast<std::uint32_t>(max_window_side)));
}

}  // namespace

WindowSize clamp_window_size(std::uint32_t width, std::uint32_t height) { return {clamped(width), clamped(height)}; }

void size_main_window(std::uint32_t width, std::uint32_t height, MainWindow* window) {
    if (width < static_cast<std::uint32_t>(min_config_window_size.width) ||
        height < static_cast<std::uint32_t>(min_config_window_size.height))
        return;
    if (window == nullptr) return;
    window->set_inner_size(clamp_window_size(width, height));
    window->centre();
    // Reports the uncapped input, so a width of 40000 is logged although 32767 was set.
    log::info(log_target, "window sized from config: {}x{}", width, height);
}

}  // namespace zelk::ui
