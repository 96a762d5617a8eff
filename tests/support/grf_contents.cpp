/*
 * Reads a saved archive twice, through the archive reader for its entry table and as plain bytes
 * for the stored blocks, and joins the two by entry name. Problems become test failures instead of
 * exceptions, and whatever could be read is still returned. The text variant builds on the same
 * result.
 */
#include "support/grf_contents.h"

#include <gtest/gtest.h>

#include "base/zlib_stream.h"
#include "formats/grf_reader.h"
#include "support/temp_dir.h"

namespace zelk::test {

std::map<std::string, GrfContent> grf_contents(const std::filesystem::path& path) {
    std::map<std::string, GrfContent> contents;
    auto archive = formats::open_grf(path);
    if (!archive) {
        ADD_FAILURE() << "cannot open " << path << ": " << archive.error().to_string();
        return contents;
    }
    auto bytes = read_file(path);
    for (const auto& [name, entry] : archive->entries()) {
        GrfContent content;
        content.real_size = entry.real_size;
        content.flags = entry.flags;
        // Entry offsets count from byte 46 of the file: an entry at offset 0 with 100 stored bytes
        // covers bytes 46 to 145, so the file needs at least 146.
        std::uint64_t begin = entry.offset + 46;
        if (begin + entry.compressed_size > bytes.size()) {
            ADD_FAILURE() << name << " lies past the end of " << path;
            continue;
        }
        content.stored.assign(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                              bytes.begin() + static_cast<std::ptrdiff_t>(begin + entry.compressed_size));
        auto inflated = inflate_bounded(content.stored, entry.real_size, entry.real_size, TrailingBytes::Refuse);
        // A block that does not inflate is no test failure; its content stays empty and the stored
        // bytes remain for comparison.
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
