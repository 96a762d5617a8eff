#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "ui/app_state.h"
#include "ui/host.h"

namespace zelk::ui {

// The largest stylesheet or layout file; a file of exactly this size is still read.
inline constexpr std::uint64_t MAX_THEME_FILE_BYTES = 524'288;

// The theme's stylesheet with its small assets inlined (ui.custom_css when it is not
// blank, else themes/<theme>/theme.css found like any resource), or nullopt when the theme
// is blank or "default" in any case. Fails with the resource, size or text error texts.
tl::expected<std::optional<std::string>, std::string> load_theme_css(AppState& state, Host& host);

// The theme's layout markup unchanged (ui.custom_layout when it is not blank, else
// themes/<theme>/layout.html), or nullopt when no theme is configured or a theme has no
// layout and no custom_layout is configured. Fails like load_theme_css.
tl::expected<std::optional<std::string>, std::string> load_theme_layout(AppState& state, Host& host);

}  // namespace zelk::ui
