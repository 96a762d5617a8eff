#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace zelk::ui {

// The scheme through which the page reaches local files: convertFileSrc(path) gives
// "zelk-asset://localhost/" followed by the percent-encoded absolute path.
inline constexpr std::string_view local_file_scheme = "zelk-asset";
inline constexpr std::string_view local_file_url_base = "zelk-asset://localhost/";

// Why a local file is not served.
enum class LocalFileRefusal {
    BadRequest,    // broken percent-encoding, a NUL byte, or not an absolute path
    OutsideScope,  // the file, once links and ".." are resolved, lies outside both scopes
    Missing,       // nothing there
    NotAFile,      // a folder or another kind of entry
};

// Percent-decodes a URL path text; nullopt for a "%" not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

// The file the page may read for the encoded path after the scheme's base: the decoded
// text must be an absolute path without NUL bytes, and its canonical form (links and ".."
// resolved) must be a regular file under the canonical resource folder or under the
// canonical "assets" folder inside it (which may be a link to elsewhere).
tl::expected<std::filesystem::path, LocalFileRefusal> resolve_local_file(const std::filesystem::path& resource_dir,
                                                                         std::string_view encoded_path);

}  // namespace zelk::ui
