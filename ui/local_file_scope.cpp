/*
 * Turns a percent-encoded path into the canonical path of a regular file, or into the reason it is
 * refused. resolve_local_file decodes the text, checks its form, then resolves both scope folders
 * and the asked path, so that the comparison runs on paths free of links and "..". No file is
 * opened here, and the folders are resolved afresh on each call.
 */
#include "ui/local_file_scope.h"

#include <system_error>

namespace zelk::ui {
namespace {

namespace fs = std::filesystem;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True when `path` is `root` or lies below it; both canonical.
bool within(const fs::path& path, const fs::path& root) {
    // Whole path elements are compared, not characters: "/res-old/a" is not below "/res", since
    // "res-old" differs from "res".
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // the trailing empty element of "dir/"
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::optional<fs::path> canonical_folder(const fs::path& folder) {
    std::error_code error;
    auto canonical = fs::canonical(folder, error);
    // A scope folder that is missing or is not a folder becomes nullopt, which in_scope skips, so
    // it never admits a path.
    if (error || !fs::is_directory(canonical, error)) return std::nullopt;
    return canonical;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: for "%4", 0 + 2 >= 2 fails, while "%41" goes on and gives 4 * 16
        // + 1 = 65, 'A'.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

tl::expected<fs::path, LocalFileRefusal> resolve_local_file(const fs::path& resource_dir,
                                                            std::string_view encoded_path) {
    const auto decoded = percent_decode(encoded_path);
    if (!decoded || decoded->find('\0') != std::string::npos) return tl::unexpected(LocalFileRefusal::BadRequest);
    const fs::path asked(*decoded);
    if (!asked.is_absolute()) return tl::unexpected(LocalFileRefusal::BadRequest);

    const auto resources = canonical_folder(resource_dir);
    const auto assets = canonical_folder(resource_dir / "assets");
    const auto in_scope = [&](const fs::path& path) {
        return (resources && within(path, *resources)) || (assets && within(path, *assets));
    };

    std::error_code error;
    const fs::path canonical = fs::canonical(asked, error);
    // A missing entry has no canonical form, so it is judged by its text, with ".." folded but
    // links not followed.
    if (error) {
        // Whether something outside the scopes exists is none of the page's business.
        return tl::unexpected(in_scope(asked.lexically_normal()) ? LocalFileRefusal::Missing
                                                                 : LocalFileRefusal::OutsideScope);
    }
    if (!in_scope(canonical)) return tl::unexpected(LocalFileRefusal::OutsideScope);
    // Tested after the scope, so the kind of an outside entry is not told.
    if (!fs::is_regular_file(canonical, error)) return tl::unexpected(LocalFileRefusal::NotAFile);
    return canonical;
}

}  // namespace zelk::ui
