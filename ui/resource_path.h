#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/io_error.h"
#include "ui/host.h"

namespace zelk::ui {

// Finds a local file the page or a theme names: the first of the executable folder
// joined with the path, its "public" and its "assets" folders joined with it, and the
// host's resource folder joined with it, where the file system reports an entry (file or
// folder). An absolute path stands alone in each join. Fails with the error text: the
// executable folder's failures, or "Resource not found: ..." listing the executable
// folder's three candidates.
tl::expected<std::filesystem::path, std::string> find_resource(Host& host, std::string_view relative);

// The path find_resource answers, as text for the page (names that are not valid UTF-8
// get U+FFFD).
tl::expected<std::string, std::string> resolve_resource(Host& host, std::string_view relative);

// What the commands answer when platform::exe_dir fails: "Failed to get executable path: {}"
// with the system's error, or "Failed to get executable directory".
std::string exe_dir_failure_text(const IoError& error);

// Whether the file system reports an entry (file or folder) at path; a failure to look
// counts as none.
bool has_entry(const std::filesystem::path& path);

// Path text for the page: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace zelk::ui
