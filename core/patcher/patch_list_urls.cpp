/*
 * Builds the ordered places to look for the patch list, the configured URL first and the mirrors
 * as fallbacks. The file name is derived once, from that URL, and put after each mirror that is
 * not blank.
 */
#include "core/patcher/patch_list_urls.h"

#include <algorithm>

#include "base/text/whitespace.h"

namespace zelk::core {

std::string patch_list_file_name(std::string_view trimmed_url) {
    const std::size_t slash = trimmed_url.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? trimmed_url : trimmed_url.substr(slash + 1);
    // "a/list.txt" gives "list.txt", while "a/" and "a/latest" both give the default.
    if (last.empty() || last.find('.') == std::string_view::npos) return "patchlist.txt";
    return std::string(last);
}

std::vector<std::string> patch_list_urls(const PatcherConfig& patcher) {
    std::vector<std::string> candidates;
    const std::string_view list_url = text::trim_white_space(patcher.patch_list_url);
    if (!list_url.empty()) candidates.emplace_back(list_url);
    // A blank URL yields the default name here, so a configuration with mirrors alone still gets
    // candidates.
    const std::string file_name = patch_list_file_name(list_url);

    std::vector<MirrorConfig> mirrors = patcher.mirrors;
    std::stable_sort(mirrors.begin(), mirrors.end(),
                     [](const MirrorConfig& a, const MirrorConfig& b) { return a.priority < b.priority; });
    for (const MirrorConfig& mirror : mirrors) {
        if (text::trim_white_space(mirror.url).empty()) continue;
        std::string_view base = mirror.url;
        while (!base.empty() && base.back() == '/') base.remove_suffix(1);
        std::string candidate = std::string(base) + "/" + file_name;
        // Compares the finished text exactly: after a list URL of "m/list.txt", the mirror "m/"
        // gives the same text and is dropped.
        if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
            candidates.push_back(std::move(candidate));
    }
    return candidates;
}

}  // namespace zelk::core
