#include "ui/theme.h"

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "base/text/ascii.h"
#include "base/text/utf8.h"
#include "base/text/whitespace.h"
#include "platform/regular_file.h"
#include "ui/resource_path.h"
#include "ui/theme_assets.h"

namespace zelk::ui {
namespace {

constexpr std::string_view log_target = log::targets::ui_commands;

// The file a theme setting names, relative as the messages quote it.
struct ThemeFile {
    std::string relative_path;
    // The custom key is in the configuration at all (blank counts).
    bool custom_present = false;
};

// Chosen under the configuration lock, which is let go before any file is touched.
std::optional<ThemeFile> choose_theme_file(AppState& state, std::optional<std::string> core::UiConfig::*custom,
                                           std::string_view file_name) {
    std::lock_guard lock(state.config->mutex);
    const core::UiConfig& ui = state.config->value.ui;
    const std::optional<std::string>& custom_value = ui.*custom;
    if (custom_value) {
        const std::string_view trimmed = text::trim_white_space(*custom_value);
        if (!trimmed.empty()) return ThemeFile{std::string(trimmed), true};
    }
    const std::string_view theme = text::trim_white_space(ui.theme);
    if (theme.empty() || text::ascii_iequals(theme, "default")) return std::nullopt;
    return ThemeFile{fmt::format("themes/{}/{}", theme, file_name), custom_value.has_value()};
}

// The texts of a theme file's failures: a stylesheet's and a layout's differ in their
// first word and in the size text's tail.
struct FileTexts {
    std::string_view noun;
    std::string_view size_tail;
};

// The found file's text, within the size limit and valid UTF-8, without a leading
// byte-order mark (which would hide the first rule or element).
tl::expected<std::string, std::string> read_theme_text(const std::filesystem::path& found, const std::string& relative,
                                                       const FileTexts& texts) {
    // One opening for the size and the text: the file measured is the file read.
    auto file = platform::RegularFile::open(found);
    if (!file)
        return tl::unexpected(
            fmt::format("{} '{}' could not be read: {}", texts.noun, relative, file.error().to_string()));
    if (file->size() > MAX_THEME_FILE_BYTES)
        return tl::unexpected(fmt::format("{} '{}' is {} bytes; the limit is {}{}", texts.noun, relative, file->size(),
                                          MAX_THEME_FILE_BYTES, texts.size_tail));
    auto content = file->read_all(MAX_THEME_FILE_BYTES);
    if (content && !text::is_valid_utf8(*content))
        content = tl::unexpected(IoError::custom(IoError::Kind::InvalidData, "stream did not contain valid UTF-8"));
    if (!content)
        return tl::unexpected(
            fmt::format("{} '{}' is not readable text: {}", texts.noun, relative, content.error().to_string()));
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (content->starts_with(byte_order_mark)) content->erase(0, byte_order_mark.size());
    return std::move(*content);
}

}  // namespace

tl::expected<std::optional<std::string>, std::string> load_theme_css(AppState& state, Host& host) {
    const auto file = choose_theme_file(state, &core::UiConfig::custom_css, "theme.css");
    if (!file) return std::optional<std::string>{};
    const auto found = ZELK_TRY(find_resource(host, file->relative_path));
    const auto text =
        ZELK_TRY(read_theme_text(found, file->relative_path, {"Theme", " — this is a stylesheet, not an asset bundle"}));
    std::string rewritten = inline_theme_assets(text, found.parent_path());
    log::info(log_target, "Loaded theme overlay '{}' ({} bytes)", file->relative_path, rewritten.size());
    return std::optional<std::string>(std::move(rewritten));
}

tl::expected<std::optional<std::string>, std::string> load_theme_layout(AppState& state, Host& host) {
    const auto file = choose_theme_file(state, &core::UiConfig::custom_layout, "layout.html");
    if (!file) return std::optional<std::string>{};
    auto found = find_resource(host, file->relative_path);
    if (!found) {
        // A theme need not have a layout; a configured one must be there.
        if (!file->custom_present) return std::optional<std::string>{};
        return tl::unexpected(std::move(found.error()));
    }
    auto text = ZELK_TRY(read_theme_text(*found, file->relative_path, {"Layout", ""}));
    log::info(log_target, "Loaded theme layout '{}' ({} bytes)", file->relative_path, text.size());
    return std::optional<std::string>(std::move(text));
}

}  // namespace zelk::ui
