#pragma once

#include <string_view>

namespace zelk::ui {

// The media type the window is told for a served file, by its extension (ASCII letter
// case ignored); "application/octet-stream" for anything unknown.
std::string_view media_type_for(std::string_view path);

}  // namespace zelk::ui
