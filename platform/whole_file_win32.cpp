/*
 * Reads a whole file through PositionedFile, up to 64 KiB at a time.
 */
#include "platform/whole_file.h"

#include <span>

#include "base/result.h"
#include "platform/positioned_file.h"

namespace zelk::platform {

tl::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
    auto file = ZELK_TRY(PositionedFile::open_read(path));
    std::string content;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        // The length gathered so far is the next position to read: 0 at first, 65536 after one
        // full buffer.
        const std::size_t count = ZELK_TRY(file.read_some_at(content.size(), buffer));
        if (count == 0) break;
        content.append(reinterpret_cast<const char*>(buffer), count);
    }
    return content;
}

}  // namespace zelk::platform
