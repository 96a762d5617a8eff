#include "ui/local_file_scope.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace zelk::ui {
namespace {

namespace fs = std::filesystem;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A path's names without the empty and "." ones, which name nothing of their own.
std::vector<fs::path> names_of(const fs::path& path) {
    std::vector<fs::path> names;
    for (const auto& name : path)
        if (!name.empty() && name != ".") names.push_back(name);
    return names;
}

// The rest of `asked` after `folder`, when the path begins with that folder's names.
std::optional<fs::path> inside(const std::vector<fs::path>& asked, const fs::path& folder) {
    const auto prefix = names_of(folder);
    if (prefix.size() > asked.size() || !std::equal(prefix.begin(), prefix.end(), asked.begin())) return std::nullopt;
    fs::path rest;
    for (auto name = asked.begin() + static_cast<std::ptrdiff_t>(prefix.size()); name != asked.end(); ++name)
        rest /= *name;
    return rest;
}

// The names under which the page may know a folder: as given, and as the system resolves it.
std::vector<fs::path> spellings(const fs::path& folder) {
    std::vector<fs::path> names{folder};
    std::error_code error;
    const fs::path canonical = fs::canonical(folder, error);
    if (!error && canonical != folder) names.push_back(canonical);
    return names;
}

LocalFileRefusal refusal(platform::BeneathRefusal refusal) {
    switch (refusal) {
        case platform::BeneathRefusal::Outside: return LocalFileRefusal::OutsideScope;
        case platform::BeneathRefusal::Missing: return LocalFileRefusal::Missing;
        case platform::BeneathRefusal::NotAFile: break;
    }
    return LocalFileRefusal::NotAFile;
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

tl::expected<LocalFile, LocalFileRefusal> open_local_file(const fs::path& resource_dir, std::string_view encoded_path) {
    const auto decoded = percent_decode(encoded_path);
    if (!decoded || decoded->find('\0') != std::string::npos) return tl::unexpected(LocalFileRefusal::BadRequest);
    const fs::path asked(*decoded);
    if (!asked.is_absolute()) return tl::unexpected(LocalFileRefusal::BadRequest);

    const auto asked_names = names_of(asked);
    // The deeper scope first: a linked assets folder is reached only through itself.
    for (const fs::path& scope : {resource_dir / "assets", resource_dir}) {
        for (const fs::path& folder : spellings(scope)) {
            const auto rest = inside(asked_names, folder);
            if (!rest) continue;
            auto opened = platform::RegularFile::open_beneath(folder, *rest);
            if (opened) return LocalFile{std::move(*opened), asked};
            // Whether something exists outside is none of the page's business: a way out
            // of one scope is refused like any other outside path, unless the other holds it.
            if (opened.error() != platform::BeneathRefusal::Outside) return tl::unexpected(refusal(opened.error()));
            break;
        }
    }
    return tl::unexpected(LocalFileRefusal::OutsideScope);
}

}  // namespace zelk::ui
