/*
 * Loads an archive's file entries into a map by combining two views of the same path: the parsed
 * table gives names, sizes and offsets, and a second handle reads the raw blocks. Each plain block
 * is bounds-checked, read, inflated and compared with its recorded size. The first failure ends
 * the whole call, so a caller never receives a partial map.
 */
#include "lib/grf_contents.h"

#include <fmt/format.h>

#include "base/zlib_stream.h"
#include "formats/grf_header.h"
#include "formats/grf_reader.h"
#include "platform/positioned_file.h"

namespace zelk::tools {

tl::expected<std::map<std::string, GrfFileContent>, std::string> read_grf_contents(const std::filesystem::path& path) {
    auto archive = formats::open_grf(path);
    if (!archive) return tl::unexpected(archive.error().to_string());
    auto file = platform::PositionedFile::open_read(path);
    if (!file) return tl::unexpected(file.error().to_string());
    auto file_size = file->size();
    if (!file_size) return tl::unexpected(file_size.error().to_string());

    std::map<std::string, GrfFileContent> contents;
    for (const auto& [name, entry] : archive->entries()) {
        if (formats::is_directory_record(entry)) continue;
        GrfFileContent item{entry.real_size, std::nullopt};
        // This is an equality test, not a bit test: an entry with any further flag keeps its
        // real_size but gets no content.
        if (entry.flags == formats::kGrfFlagFile) {
            const std::uint64_t start = formats::kGrfHeaderSize + entry.offset;
            // Subtracting only after start is known to fit avoids wraparound. With a 100-byte file
            // and start 90, a 20-byte block fails because 20 > 10. Passing this check also limits
            // the allocation below to the file's size.
            if (start > *file_size || entry.compressed_size > *file_size - start)
                return tl::unexpected(fmt::format("{}: data lies past the end of the archive", name));
            std::vector<std::uint8_t> block(entry.compressed_size);
            auto read = file->read_exact_at(start, block);
            if (!read) return tl::unexpected(fmt::format("{}: {}", name, read.error().to_string()));
            auto inflated = inflate_bounded(block, entry.real_size, entry.real_size);
            if (!inflated) return tl::unexpected(fmt::format("{}: {}", name, inflated.error().message));
            // Catches streams that end early, which would otherwise pass as shorter content.
            if (inflated->size() != entry.real_size)
                return tl::unexpected(fmt::format("{}: inflates to {} bytes, not {}", name, inflated->size(), entry.real_size));
            item.content = std::move(*inflated);
        }
        contents.emplace(name, std::move(item));
    }
    return contents;
}

}  // namespace zelk::tools
