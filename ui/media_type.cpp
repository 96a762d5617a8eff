/*
 * Looks up the last extension of a path's last segment in a fixed table.
 */
#include "ui/media_type.h"

#include <array>
#include <utility>

#include "base/text/ascii.h"

namespace zelk::ui {

std::string_view media_type_for(std::string_view path) {
    // Keep the array size equal to the number of rows: too many rows do not compile, too few leave
    // empty pairs at the end.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".wav", "audio/wav"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
    }};
    // Cutting at the last slash first keeps folder names out: "a.b/readme" gives "readme", which
    // has no dot.
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // The dot stays in, as in the table's keys: "x.min.JS" gives ".JS", which matches ".js".
    const auto extension = name.substr(dot);
    for (const auto& [known, type] : types)
        if (text::ascii_iequals(extension, known)) return type;
    return "application/octet-stream";
}

}  // namespace zelk::ui
