#include "ui/theme_assets.h"

#include <map>
#include <optional>
#include <vector>
#include <span>

#include "base/base64.h"
#include "base/io_error.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/text/ascii.h"
#include "base/text/whitespace.h"
#include "platform/regular_file.h"
#include "ui/resource_path.h"

namespace zelk::ui {
namespace {

constexpr std::string_view log_target = log::targets::ui_commands;

// substr stops at the end of the text, so a text shorter than the prefix compares unequal. Letter
// case counts.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Removes every quote at either end, paired or not: "'a.png'" and "a.png'" both give "a.png".
std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
    return text;
}

// Rooted as Windows sees it, where the themes are written: a root directory ("/x", "\x"),
// a share ("\\host\x") or a drive ("C:/x", "C:x"). Joining any of them to the folder
// would leave it.
bool is_rooted(std::string_view reference) {
    if (reference.front() == '/' || reference.front() == '\\') return true;
    const char first = reference.front();
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    // "C:x" has a letter and then a colon, so it is rooted; "a.png" has a dot in second place and
    // is not.
    return reference.size() >= 2 && letter && reference[1] == ':';
}

// The empty test must come first, because is_rooted reads the first character. The ".." test looks
// at plain text, so a name such as "a..b.png" is left alone too.
bool left_as_written(std::string_view reference) {
    return reference.empty() || starts_with(reference, "data:") || starts_with(reference, "http:") ||
           starts_with(reference, "https:") || is_rooted(reference) || reference.find("..") != std::string_view::npos;
}

// A link inside the theme's folder may point anywhere on the disk: the canonical asset
// must still lie under the canonical folder.
tl::expected<bool, IoError> lies_inside(const std::filesystem::path& asset, const std::filesystem::path& folder) {
    std::error_code error;
    // Canonical paths need existing entries, so a file that vanishes after the caller's check ends
    // up as an error here, not as "outside".
    const std::filesystem::path real_asset = std::filesystem::canonical(asset, error);
    if (error) return tl::unexpected(IoError::from_errno(error.value()));
    const std::filesystem::path real_folder = std::filesystem::canonical(folder, error);
    if (error) return tl::unexpected(IoError::from_errno(error.value()));
    // The asset must begin with all of the folder's elements: for the folder "/t/a", "/t/a/x.png"
    // matches "/", "t" and "a", while "/t/ab/x.png" stops at "ab".
    auto inside = real_asset.begin();
    for (const auto& part : real_folder) {
        if (inside == real_asset.end() || *inside != part) return false;
        ++inside;
    }
    // With nothing left over, the asset is the folder itself, as for the reference ".", and that
    // does not count as inside.
    return inside != real_asset.end();
}

// The canonical file a reference names, or nullopt (with its WARN line) to keep it as written.
std::optional<std::filesystem::path> resolve_asset(std::string_view reference, const std::filesystem::path& folder) {
    const std::filesystem::path asset = folder / reference;
    if (!has_entry(asset)) {
        log::warn(log_target, "theme asset {} not found in {}", reference, folder.string());
        return std::nullopt;
    }
    auto inside = lies_inside(asset, folder);
    if (!inside) {
        log::warn(log_target, "theme asset {} unreadable: {}", reference, inside.error().to_string());
        return std::nullopt;
    }
    if (!*inside) {
        log::warn(log_target, "theme asset {} lies outside {} — left as-is", reference, folder.string());
        return std::nullopt;
    }
    std::error_code error;
    return std::filesystem::canonical(asset, error);
}

// The double-quoted data URI of the file, or nullopt (with its WARN line) to keep the
// references as written.
std::optional<std::string> data_uri(std::string_view reference, const std::filesystem::path& asset) {
    auto file = platform::RegularFile::open(asset);
    if (!file) {
        log::warn(log_target, "theme asset {} unreadable: {}", reference, file.error().to_string());
        return std::nullopt;
    }
    if (file->size() > MAX_INLINE_ASSET_BYTES) {
        log::warn(log_target, "theme asset {} is {} bytes, over the {} inline limit — left as-is", reference,
                  file->size(), MAX_INLINE_ASSET_BYTES);
        return std::nullopt;
    }
    auto bytes = file->read_all(MAX_INLINE_ASSET_BYTES);
    if (!bytes) {
        log::warn(log_target, "theme asset {} unreadable: {}", reference, bytes.error().to_string());
        return std::nullopt;
    }
    log::debug(log_target, "inlined theme asset {} ({} bytes)", reference, bytes->size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    return "\"data:" + std::string(asset_media_type(asset)) + ";base64," +
           encode_base64(std::span<const std::uint8_t>(data, bytes->size())) + "\"";
}

// One url(...) of the stylesheet: where it lies, whole and inside its parentheses.
struct UrlReference {
    std::size_t start = 0;
    std::size_t inside = 0;
    std::size_t close = 0;
    std::string_view reference;
    // Within an @font-face rule, whose descriptors take no var(): inlined in place always.
    bool in_font_face = false;
    // The file it names, when it is to be inlined at all.
    const std::filesystem::path* asset = nullptr;
};

// Where the @font-face rules' blocks lie (their descriptors hold no braces of their own).
std::vector<std::pair<std::size_t, std::size_t>> font_face_blocks(std::string_view stylesheet) {
    const std::string lowered = text::ascii_lowercase(stylesheet);
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (std::size_t at = lowered.find("@font-face"); at != std::string::npos; at = lowered.find("@font-face", at + 1)) {
        const std::size_t open = lowered.find('{', at);
        if (open == std::string::npos) break;
        const std::size_t close = lowered.find('}', open);
        blocks.emplace_back(open, close == std::string::npos ? lowered.size() : close);
        if (close == std::string::npos) break;
        at = close;
    }
    return blocks;
}

std::vector<UrlReference> url_references(std::string_view stylesheet) {
    constexpr std::string_view opener = "url(";
    const auto blocks = font_face_blocks(stylesheet);
    std::vector<UrlReference> found;
    std::size_t position = 0;
    while (true) {
        const std::size_t start = stylesheet.find(opener, position);
        if (start == std::string_view::npos) break;
        const std::size_t inside = start + opener.size();
        const std::size_t close = stylesheet.find(')', inside);
        if (close == std::string_view::npos) break;
        UrlReference url{start, inside, close, strip_quotes(text::trim_white_space(stylesheet.substr(inside, close - inside)))};
        for (const auto& [open, end] : blocks) url.in_font_face = url.in_font_face || (start > open && start < end);
        found.push_back(url);
        position = close;
    }
    return found;
}

// Keeps the rewritten stylesheet within MAX_THEME_STYLESHEET_BYTES: the projected length of
// the whole result, grown by each replacement as it is decided. Past the budget every
// later reference stays as written, with one WARN line.
class StylesheetBudget {
public:
    explicit StylesheetBudget(std::uint64_t start) : projected_(start) {}
    bool spent() const { return spent_; }
    bool take(std::uint64_t added, std::uint64_t removed, std::string_view reference) {
        if (!spent_ && projected_ + added - removed <= MAX_THEME_STYLESHEET_BYTES) {
            projected_ = projected_ + added - removed;
            return true;
        }
        if (!spent_)
            log::warn(log_target, "theme stylesheet would pass {} bytes at asset {} — it and later assets left as-is",
                      MAX_THEME_STYLESHEET_BYTES, reference);
        spent_ = true;
        return false;
    }

private:
    std::uint64_t projected_;
    bool spent_ = false;
};

}  // namespace

std::string_view asset_media_type(const std::filesystem::path& asset) {
    // Lowercased first, so "A.PNG" is found as ".png". An unknown extension does not stop the
    // inlining; it only gets the general type.
    const std::string extension = text::ascii_lowercase(asset.extension().string());
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    if (extension == ".gif") return "image/gif";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".webp") return "image/webp";
    return "application/octet-stream";
}

std::string inline_theme_assets(std::string_view stylesheet, const std::filesystem::path& folder) {
    std::vector<UrlReference> references = url_references(stylesheet);
    // Each reference text is looked up once, and a file named twice (under any spelling) is
    // one file: its data is written once, as a custom property that every other use names.
    std::map<std::string_view, std::optional<std::filesystem::path>> resolved;
    std::map<std::filesystem::path, std::size_t> property_uses;
    for (UrlReference& url : references) {
        if (left_as_written(url.reference)) continue;
        auto [entry, added] = resolved.try_emplace(url.reference);
        if (added) entry->second = resolve_asset(url.reference, folder);
        if (!entry->second) continue;
        url.asset = &*entry->second;
        if (!url.in_font_face) ++property_uses[*url.asset];
    }

    constexpr std::string_view declarations_open = "\n:root{";
    constexpr std::string_view declarations_close = "}\n";
    StylesheetBudget budget(stylesheet.size());
    std::map<std::filesystem::path, std::optional<std::string>> properties;
    std::string declarations;
    std::string out;
    out.reserve(stylesheet.size());
    std::size_t position = 0;
    for (const UrlReference& url : references) {
        if (url.asset == nullptr || budget.spent()) continue;
        const bool shared = !url.in_font_face && property_uses[*url.asset] > 1;
        std::size_t replaced_from = url.inside;
        std::size_t replaced_to = url.close;
        std::string replacement;
        if (shared) {
            auto [entry, first] = properties.try_emplace(*url.asset);
            if (first) {
                const auto data = data_uri(url.reference, *url.asset);
                if (data) {
                    const std::string name = "--zelk-asset-" + std::to_string(properties.size());
                    std::string declaration = name + ":url(" + *data + ");";
                    const std::uint64_t frame =
                        declarations.empty() ? declarations_open.size() + declarations_close.size() : 0;
                    if (budget.take(declaration.size() + frame, 0, url.reference)) {
                        declarations += declaration;
                        entry->second = name;
                    }
                }
            }
            if (!entry->second) continue;
            // The whole url(...) gives way to the property.
            replaced_from = url.start;
            replaced_to = url.close + 1;
            replacement = "var(" + *entry->second + ")";
        } else {
            const auto data = data_uri(url.reference, *url.asset);
            if (!data) continue;
            replacement = *data;
        }
        if (!budget.take(replacement.size(), replaced_to - replaced_from, url.reference)) continue;
        out.append(stylesheet.substr(position, replaced_from - position));
        out.append(replacement);
        position = replaced_to;
    }
    out.append(stylesheet.substr(position));
    if (!declarations.empty()) out.append(declarations_open).append(declarations).append(declarations_close);
    return out;
}

}  // namespace zelk::ui
