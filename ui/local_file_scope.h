#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/regular_file.h"

namespace zelk::ui {

// The scheme through which the page reaches local files: convertFileSrc(path) gives
// "zelk-asset://localhost/" followed by the percent-encoded absolute path.
inline constexpr std::string_view local_file_scheme = "zelk-asset";
inline constexpr std::string_view local_file_url_base = "zelk-asset://localhost/";

// Why a local file is not served.
enum class LocalFileRefusal {
    BadRequest,    // broken percent-encoding, a NUL byte, or not an absolute path
    OutsideScope,  // the path, or a link on its way, leads outside both scopes
    Missing,       // nothing there
    NotAFile,      // a folder or another kind of entry
};

// A local file the page may read, opened once: what is served is read from this file,
// whatever happens to its name meanwhile.
struct LocalFile {
    platform::RegularFile file;
    // The path as the page asked for it (for its media type).
    std::filesystem::path asked;
};

// Percent-decodes a URL path text; nullopt for a "%" not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

// Opens the file the page may read for the encoded path after the scheme's base. The
// decoded text must be an absolute path without NUL bytes that begins with one of the two
// scope folders: the "assets" folder inside the resource folder (which may itself be a
// link to elsewhere) or the resource folder itself, each as named or in its canonical
// form. The rest is opened inside that folder, refusing every way out of it (a "..", a
// link leading outside, an absolute link); what leaves the assets folder may still lie
// inside the resource folder. Only a regular file is opened.
tl::expected<LocalFile, LocalFileRefusal> open_local_file(const std::filesystem::path& resource_dir,
                                                          std::string_view encoded_path);

}  // namespace zelk::ui
