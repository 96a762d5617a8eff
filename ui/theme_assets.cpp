#include "ui/theme_assets.h"

#include <optional>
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

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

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
    return reference.size() >= 2 && letter && reference[1] == ':';
}

bool left_as_written(std::string_view reference) {
    return reference.empty() || starts_with(reference, "data:") || starts_with(reference, "http:") ||
           starts_with(reference, "https:") || is_rooted(reference) || reference.find("..") != std::string_view::npos;
}

// A link inside the theme's folder may point anywhere on the disk: the canonical asset
// must still lie under the canonical folder.
tl::expected<bool, IoError> lies_inside(const std::filesystem::path& asset, const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path real_asset = std::filesystem::canonical(asset, error);
    if (error) return tl::unexpected(IoError::from_errno(error.value()));
    const std::filesystem::path real_folder = std::filesystem::canonical(folder, error);
    if (error) return tl::unexpected(IoError::from_errno(error.value()));
    auto inside = real_asset.begin();
    for (const auto& part : real_folder) {
        if (inside == real_asset.end() || *inside != part) return false;
        ++inside;
    }
    return inside != real_asset.end();
}

// The data URI for the reference, or nullopt (with its WARN line) to keep it as written.
std::optional<std::string> data_uri(std::string_view reference, const std::filesystem::path& folder) {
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

}  // namespace

std::string_view asset_media_type(const std::filesystem::path& asset) {
    const std::string extension = text::ascii_lowercase(asset.extension().string());
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    if (extension == ".gif") return "image/gif";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".webp") return "image/webp";
    return "application/octet-stream";
}

std::string inline_theme_assets(std::string_view stylesheet, const std::filesystem::path& folder) {
    constexpr std::string_view opener = "url(";
    std::string out;
    out.reserve(stylesheet.size());
    std::size_t position = 0;
    while (true) {
        const std::size_t found = stylesheet.find(opener, position);
        if (found == std::string_view::npos) break;
        const std::size_t inside = found + opener.size();
        out.append(stylesheet.substr(position, inside - position));
        position = inside;
        const std::size_t close = stylesheet.find(')', inside);
        if (close == std::string_view::npos) break;
        const std::string_view raw = stylesheet.substr(inside, close - inside);
        const std::string_view reference = strip_quotes(text::trim_white_space(raw));
        std::optional<std::string> replacement;
        if (!left_as_written(reference)) replacement = data_uri(reference, folder);
        out.append(replacement ? std::string_view(*replacement) : raw);
        position = close;
    }
    out.append(stylesheet.substr(position));
    return out;
}

}  // namespace zelk::ui
