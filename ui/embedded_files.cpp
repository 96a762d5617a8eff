/*
 * Finds compiled-in files by path and unpacks them.
 */
#include "ui/embedded_files.h"

#include <algorithm>

#include <brotli/decode.h>

namespace zelk::ui {

const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path) {
    auto found = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& file) { return file.path == path; });
    // An empty path finds nothing, even if an entry had an empty path.
    return found == files.end() || path.empty() ? nullptr : &*found;
}

std::optional<std::vector<std::uint8_t>> decompress(const EmbeddedFile& file) {
    std::vector<std::uint8_t> bytes(file.size);
    // Goes in as the buffer's capacity and comes out as the bytes written, so a stream shorter
    // than recorded is caught too.
    std::size_t size = bytes.size();
    if (BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size, bytes.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != file.size)
        return std::nullopt;
    return bytes;
}

}  // namespace zelk::ui
