#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::formats {

// The whole content of a file, read in one pass; fails with the system's error.
tl::expected<std::vector<std::uint8_t>, IoError> read_whole_file(const std::filesystem::path& path);

}  // namespace zelk::formats

namespace zelk::formats {

// A file opened for reading at explicit positions; closed when dropped.
class ReadOnlyFile {
public:
    static tl::expected<ReadOnlyFile, IoError> open(const std::filesystem::path& path);
    ReadOnlyFile(ReadOnlyFile&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
    ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    tl::expected<std::uint64_t, IoError> size() const;
    // Fills the whole buffer from position or fails; a file that ends first gives unexpected_eof().
    tl::expected<void, IoError> read_exact_at(std::uint64_t position, std::span<std::uint8_t> buffer) const;

private:
    explicit ReadOnlyFile(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace zelk::formats
