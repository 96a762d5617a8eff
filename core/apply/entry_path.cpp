/*
 * Turns the names that patch entries carry into paths under the game folder. The short
 * sanitize_entry_path hands the system's code page, decoder and name rules to the long form, which
 * splits the name, checks each component before and after re-reading it, and joins them onto the
 * base only once the whole list has passed is_patcher_own_file.
 */
#include "core/apply/entry_path.h"

#include "base/utf8_path.h"
#include <fmt/format.h>

#include "base/text/code_page_decoder.h"
#include "core/game_folder.h"
#include "formats/entry_name.h"
#include "platform/code_page.h"
#include "platform/folder_lock.h"
#include "platform/name_rules.h"
#include "platform/work_file.h"

namespace zelk::core {

namespace {

CoreError escapes(std::string_view name) {
    return CoreError::patch_failed(fmt::format("Patch entry '{}' tries to escape the game directory", name));
}

CoreError refused_by_windows(std::string_view name, std::string_view component, text::WindowsNameProblem problem) {
    return CoreError::patch_failed(
        fmt::format("Patch entry '{}': '{}' {}", name, component, text::windows_name_problem_text(problem)));
}

}  // namespace

// Position decides the match: the cache folder counts only as the first component, which covers
// whatever lies below it, the folder lock only as the sole component, and a work file by its last
// component at any depth.
bool is_patcher_own_file(const std::vector<std::string>& components, text::NameRules rules) {
    if (components.empty()) return false;
    auto key = [&](std::string_view component) { return text::name_key(component, rules); };
    const std::string first = key(components.front());
    if (first == key(patch_cache_folder)) return true;
    if (components.size() == 1 && first == key(platform::FolderLock::file_name)) return true;
    return platform::is_work_file_name(key(components.back()));
}

CodePage code_page_from_number(unsigned code_page) {
    switch (code_page) {
    case 949: return CodePage::EucKr;
    case 932: return CodePage::ShiftJis;
    case 936: return CodePage::Gbk;
    case 950: return CodePage::Big5;
    default: return CodePage::Windows1252;
    }
}

// Not a full inverse of code_page_from_number: 1251 becomes Windows1252 there and comes back as
// 1252.
unsigned code_page_number(CodePage code_page) {
    switch (code_page) {
    case CodePage::EucKr: return 949;
    case CodePage::ShiftJis: return 932;
    case CodePage::Gbk: return 936;
    case CodePage::Big5: return 950;
    case CodePage::Windows1252: return 1252;
    }
    return 1252;
}

CodePage system_code_page() { return code_page_from_number(platform::system_code_page()); }

const MultibyteDecoder& default_multibyte_decoder() {
    static const MultibyteDecoder decoder = text::decode_with_code_page;
    return decoder;
}

CoreResult<std::filesystem::path> sanitize_entry_path(const std::filesystem::path& base, std::string_view name) {
    return sanitize_entry_path(base, name, system_code_page(), default_multibyte_decoder(),
                               platform::system_name_rules());
}

CoreResult<std::filesystem::path> sanitize_entry_path(const std::filesystem::path& base, std::string_view name,
                                                      CodePage code_page, const MultibyteDecoder& decoder,
                                                      text::NameRules rules) {
    std::vector<std::string> components;
    std::size_t start = 0;
    // The bound includes name.size() so that the loop also handles the last component: for "a/b"
    // start goes 0, 2, 4 and stops, and for "a/" it reaches 2, where the empty component is
    // skipped.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = name.size();
        std::string component(name.substr(start, end - start));
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == ".." || component.find(':') != std::string::npos) return tl::unexpected(escapes(name));
        // An empty decoder is passed over, as calling an empty std::function would throw.
        if (code_page != CodePage::Windows1252 && decoder) {
            if (auto bytes = formats::encode_entry_name(component))
                if (auto decoded = decoder(code_page_number(code_page), *bytes)) component = std::move(*decoded);
            // Decoding may have replaced the text checked above, so the tests run again, now with
            // separators too, since the split is already done.
            if (component == ".." || component.find_first_of("/:\\") != std::string::npos)
                return tl::unexpected(escapes(name));
            // A byte order mark alone, or one before ".", reads as what the split skips; appended,
            // it would name the folder itself.
            if (component.empty() || component == ".") continue;
        }
        // The system reads a name only up to a NUL, so "..\0x" would act as "..".
        if (component.find('\0') != std::string::npos) return tl::unexpected(escapes(name));
        if (rules == text::NameRules::Windows)
            if (auto problem = text::windows_name_problem(component))
                return tl::unexpected(refused_by_windows(name, component, *problem));
        components.push_back(std::move(component));
    }
    // Names such as "/" or "./" end here; joining nothing would return the base folder itself as
    // if it were a file.
    if (components.empty())
        return tl::unexpected(CoreError::patch_failed(fmt::format("Patch entry '{}' has no usable file name", name)));
    if (is_patcher_own_file(components, rules))
        return tl::unexpected(CoreError::patch_failed(
            fmt::format("Patch entry '{}' names a file the patcher keeps in the game folder; refusing it", name)));
    // No component holds a separator or colon by now, so each /= appends instead of replacing the
    // base: "/data/a.grf" ends up as data/a.grf under it.
    std::filesystem::path path = base;
    for (const std::string& component : components) path /= path_from_utf8(component);
    return path;
}

}  // namespace zelk::core
