#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelk::ui {

// The largest file a stylesheet may have inlined; a file of exactly this size still is.
inline constexpr std::uint64_t MAX_INLINE_ASSET_BYTES = 2'097'152;

// The most a rewritten stylesheet may hold, its inlined files included; a result of exactly
// this length is still made.
inline constexpr std::uint64_t MAX_THEME_STYLESHEET_BYTES = 8'388'608;

// The media type of an inlined file by its extension (ASCII case ignored): png, jpg/jpeg,
// gif, svg, webp, else application/octet-stream.
std::string_view asset_media_type(const std::filesystem::path& asset);

// The stylesheet with each url(...) that names a small local file beside it (or below it)
// pointed at a double-quoted data URI of that file. A file named by one url(...) has the
// inside of its parentheses replaced by the data URI. A file named by several is written
// once, as the custom property --zelk-asset-N declared on :root at the end of the
// stylesheet, and each of its url(...) becomes var(--zelk-asset-N); inside an @font-face
// rule, whose descriptors take no var(), the data URI goes in place every time. Everything
// else is copied byte for byte, comments included. A reference stays as written when it is
// empty, a data:, http: or https: link, rooted ("/x", "\x", "\\host\x", "C:x"), holds "..",
// or names a file that is missing, lies outside the folder once links are followed, is over
// MAX_INLINE_ASSET_BYTES or cannot be read (one WARN line for each of these four), or when
// inlining it would take the result past MAX_THEME_STYLESHEET_BYTES (one WARN line, and
// every later reference stays as written too).
std::string inline_theme_assets(std::string_view stylesheet, const std::filesystem::path& folder);

}  // namespace zelk::ui
