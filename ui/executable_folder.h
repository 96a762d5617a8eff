#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace zelk::ui {

// The folder of the running patcher, as the commands name its failures: "Failed to get
// executable path: {}" with the system's text, or "Failed to get executable directory"
// when the path has no parent folder.
tl::expected<std::filesystem::path, std::string> executable_folder();

}  // namespace zelk::ui
