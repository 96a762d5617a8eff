#pragma once

#include <string_view>

namespace zelk::ui {

// The page is served by the program itself under this scheme and origin; nothing else
// may be shown in the window or talk to the bridge.
inline constexpr std::string_view app_scheme = "zelk";
inline constexpr std::string_view app_origin = "zelk://app";
inline constexpr std::string_view index_url = "zelk://app/index.html";

// True for a URL of the app's own origin ("zelk://app/..."), compared exactly.
bool is_app_url(std::string_view url);

// Whether the window may go to the URL, in its top frame or in a frame of the page: the
// app's own page only (zelk://app/index.html, or zelk://app/ which serves it, with or
// without a query or fragment), and about:srcdoc, which only an inline frame can show.
// Any other address, of the app's origin or an empty document, would leave the window on a
// page without Play and no way back. Links to the
// outside world go through the open_url command instead.
bool navigation_allowed(std::string_view url);

}  // namespace zelk::ui
