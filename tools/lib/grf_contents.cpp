/*
 * Reads a GRF archive back in two layers. The lower one opens the table through the program's
 * reader, then opens the same path again to fetch each entry's raw block; the upper one takes that
 * map and inflates the plain file entries. The first failure ends either function with a text, and
 * no partial map is returned.
 */
#include "lib/grf_contents.h"

#include <fmt/format.h>

#include "base/zlib_stream.h"
#include "formats/grf_header.h"
#include "formats/grf_reader.h"
#include "platform/positioned_file.h"

namespace zelk::tools {

tl::expected<std::map<std::string, GrfStoredEntry>, std::string> read_grf_blocks(const std::filesystem::path& path) {
    auto archive = formats::open_grf(path);
    if (!archive) return tl::unexpected(archive.error().to_string());
    auto file = platform::PositionedFile::open_read(path);
    if (!file) return tl::unexpected(file.error().to_string());
    auto file_size = file->size();
    if (!file_size) return tl::unexpected(file_size.error().to_string());

    std::map<std::string, GrfStoredEntry> entries;
    for (const auto& [name, entry] : archive->entries()) {
        GrfStoredEntry stored{entry, {}};
        if (!formats::is_directory_record(entry)) {
            // Table offsets count from the end of the header, not from the start of the file.
            const std::uint64_t start = formats::kGrfHeaderSize + entry.offset;
            // Comparing with the remaining length avoids a sum that could wrap. In a file of 1000
            // bytes, a block of 20 at 990 fails because 20 > 10.
            if (start > *file_size || entry.compressed_size > *file_size - start)
                return tl::unexpected(fmt::format("{}: data lies past the end of the archive", name));
            stored.block.resize(entry.compressed_size);
            auto read = file->read_exact_at(start, stored.block);
            if (!read) return tl::unexpected(fmt::format("{}: {}", name, read.error().to_string()));
        }
        entries.emplace(name, std::move(stored));
    }
    return entries;
}

tl::expected<std::map<std::string, GrfFileContent>, std::string> read_grf_contents(const std::filesystem::path& path) {
    auto blocks = read_grf_blocks(path);
    if (!blocks) return tl::unexpected(std::move(blocks.error()));

    std::map<std::string, GrfFileContent> contents;
    for (auto& [name, stored] : *blocks) {
        const formats::GrfEntry& entry = stored.entry;
        if (formats::is_directory_record(entry)) continue;
        GrfFileContent item{entry.real_size, std::nullopt};
        // An exact comparison, not a bit test: an entry with any further flag keeps its recorded
        // size but has no content.
        if (entry.flags == formats::kGrfFlagFile) {
            auto inflated = inflate_bounded(stored.block, entry.real_size, entry.real_size);
            if (!inflated) return tl::unexpected(fmt::format("{}: {}", name, inflated.error().message));
            // Catches a stream that ends early, which would otherwise pass as a shorter file.
            if (inflated->size() != entry.real_size)
                return tl::unexpected(fmt::format("{}: inflates to {} bytes, not {}", name, inflated->size(), entry.real_size));
            item.content = std::move(*inflated);
        }
        contents.emplace(name, std::move(item));
    }
    return contents;
}

}  // namespace zelk::tools
