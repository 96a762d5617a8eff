#pragma once

#include <cstdint>

namespace zelk::ui {

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The window's inner size before the configuration is looked at, in logical pixels.
inline constexpr WindowSize built_in_window_size{853, 480};
// A configured layout smaller than this in either direction is not applied.
inline constexpr WindowSize min_config_window_size{640, 400};
// The largest side the toolkit can make: X11 window sizes are 16-bit signed.
inline constexpr int max_window_side = 32767;

// The main window as the setup step sees it.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual void set_inner_size(WindowSize size) = 0;
    virtual void centre() = 0;
};

// The configured size as the toolkit takes it: each side cut at max_window_side, so that
// a value beyond the toolkit's int range cannot turn negative.
WindowSize clamp_window_size(std::uint32_t width, std::uint32_t height);

// The setup step: a layout of at least 640 x 400 becomes the inner size of the window
// (when there is one) and the window is centred again; smaller layouts leave the
// built-in size. Logs "window sized from config: {}x{}" (the configured values) at INFO
// when it applies a size. Never fails.
void size_main_window(std::uint32_t width, std::uint32_t height, MainWindow* window);

}  // namespace zelk::ui
