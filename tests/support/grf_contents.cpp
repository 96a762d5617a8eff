/*
 * Reads an archive into maps keyed by entry name, for tests to compare. grf_contents keeps each
 * entry's stored block, flags and inflated bytes, and grf_texts reduces that to the inflated bytes
 * as strings.
 */
#include "support/grf_contents.h"

#include <gtest/gtest.h>

#include "base/zlib_stream.h"
#include "lib/grf_contents.h"

namespace zelk::test {

std::map<std::string, GrfContent> grf_contents(const std::filesystem::path& path) {
    std::map<std::string, GrfContent> contents;
    auto blocks = tools::read_grf_blocks(path);
    if (!blocks) {
        // Marks the test as failed but does not stop it, so the caller carries on with an empty
        // map.
        ADD_FAILURE() << "cannot read " << path << ": " << blocks.error();
        return contents;
    }
    for (auto& [name, stored] : *blocks) {
        const formats::GrfEntry& entry = stored.entry;
        GrfContent content;
        content.real_size = entry.real_size;
        content.flags = entry.flags;
        content.stored = std::move(stored.block);
        // Reads the block from content.stored, as it has just been moved there. An entry that does
        // not inflate stays in the map with empty content, its stored bytes and flags still
        // available.
        auto inflated = inflate_bounded(content.stored, entry.real_size, entry.real_size, TrailingBytes::Refuse);
        if (inflated) content.content = std::move(*inflated);
        contents.emplace(name, std::move(content));
    }
    return contents;
}

std::map<std::string, std::string> grf_texts(const std::filesystem::path& path) {
    std::map<std::string, std::string> texts;
    for (const auto& [name, content] : grf_contents(path))
        texts.emplace(name, std::string(content.content.begin(), content.content.end()));
    return texts;
}

}  // namespace zelk::test
