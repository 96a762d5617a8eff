#pragma once

#include <filesystem>
#include <string>

namespace zelk::core {

// The patch type named by a file: the text after the last "." of its file name (the last
// component, trailing separators and "." components passed over) in ASCII lower case.
// Empty when the path has no file name, the name is "..", has no ".", its only "." is
// its first character, or the extension is not valid UTF-8.
std::string patch_type(const std::filesystem::path& path);

}  // namespace zelk::core
