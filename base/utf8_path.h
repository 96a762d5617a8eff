#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelk {

// Names are UTF-8 everywhere in this program, but a std::filesystem::path made from a
// std::string is read in the system's narrow code page on Windows (a Korean name turns
// into windows-1252 letters there). Every path built from text goes through this pair.

// The path that UTF-8 text names.
std::filesystem::path path_from_utf8(std::string_view text);

// A path's name as UTF-8 text.
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace zelk
