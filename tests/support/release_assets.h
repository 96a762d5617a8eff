#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zelk::test {

// One archive entry: its path exactly as stored, and its bytes.
using ArchiveEntry = std::pair<std::string, std::vector<std::uint8_t>>;

// Release assets built with libarchive's writer, as a release pipeline would pack them.
std::vector<std::uint8_t> zip_archive(const std::vector<ArchiveEntry>& entries);
std::vector<std::uint8_t> tar_gz_archive(const std::vector<ArchiveEntry>& entries);
// A gzip stream of the bytes alone (a ".gz" asset).
std::vector<std::uint8_t> gzip_file(const std::vector<std::uint8_t>& bytes);
// A gzip stream of `start` followed by zero bytes, `total` bytes in all, compressed piece by
// piece: a small asset that unpacks to far more than it weighs.
std::vector<std::uint8_t> gzip_zero_filled(const std::vector<std::uint8_t>& start, std::uint64_t total);

}  // namespace zelk::test
