#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelk::ui {

// The largest file a stylesheet may have inlined; a file of exactly this size still is.
inline constexpr std::uint64_t MAX_INLINE_ASSET_BYTES = 2'097'152;

// The media type of an inlined file by its extension (ASCII case ignored): png, jpg/jpeg,
// gif, svg, webp, else application/octet-stream.
std::string_view asset_media_type(const std::filesystem::path& asset);

// The stylesheet with the inside of each url(...) that names a small local file beside
// it (or below it) replaced by a double-quoted data URI of that file. Everything else is
// copied byte for byte, comments included. A reference stays as written when it is empty,
// a data:, http: or https: link, rooted ("/x", "\x", "\\host\x", "C:x"), holds "..", or
// names a file that is missing, lies outside the folder once links are followed, is over
// MAX_INLINE_ASSET_BYTES or cannot be read; the last four log a WARN line.
std::string inline_theme_assets(std::string_view stylesheet, const std::filesystem::path& folder);

}  // namespace zelk::ui
