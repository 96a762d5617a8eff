#pragma once

// What the fuzz targets share: the input as text, and a file of this process holding it for
// the readers that take a path.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace zelk::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

inline std::span<const std::uint8_t> bytes_of(const std::uint8_t* data, std::size_t size) {
    return std::span<const std::uint8_t>(data, size);
}

// A folder of this process under the temporary folder, made once; the fuzzers run millions
// of inputs, so every input reuses the same few file names in it.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("zelk-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("zelk-fuzz-" + std::to_string(::getpid())),
                                        ignored);
        });
        return path;
    }();
    return folder;
}

// Writes the input to `name` in the scratch folder, replacing what was there.
inline std::filesystem::path input_file(std::string_view name, const std::uint8_t* data, std::size_t size) {
    auto path = scratch_folder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) std::abort();  // the harness itself failed, not the reader
    return path;
}

}  // namespace zelk::fuzz
