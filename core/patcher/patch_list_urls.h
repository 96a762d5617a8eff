#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.h"

namespace zelk::core {

// The addresses at which the patch list is tried, in order and without duplicates: the
// configured patch list URL (trimmed) when it is not blank, then each mirror by priority
// (stable, lowest first) with the list's file name after its URL. Never fails.
std::vector<std::string> patch_list_urls(const PatcherConfig& patcher);

// The name under which the list lies on every mirror: the text after the last "/" of
// the trimmed patch list URL, or "patchlist.txt" when that is empty or has no ".".
std::string patch_list_file_name(std::string_view trimmed_url);

}  // namespace zelk::core
