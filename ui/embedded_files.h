#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zelk::ui {

// A file compiled into the program as a Brotli stream by the build step.
struct EmbeddedFile {
    std::string_view path;  // the served path, "/index.html"
    std::span<const std::uint8_t> brotli;
    std::size_t size = 0;  // the decompressed size
};

// The files of the front end folder, served to the window under their paths.
std::span<const EmbeddedFile> frontend_files();
// The bridge script folder; its files are injected into the page, never served.
std::span<const EmbeddedFile> bridge_files();

// The file of that exact path in the table, if any.
const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path);

// The file's bytes; nullopt when the stream does not decode to the recorded size (a
// broken build).
std::optional<std::vector<std::uint8_t>> decompress(const EmbeddedFile& file);

}  // namespace zelk::ui
