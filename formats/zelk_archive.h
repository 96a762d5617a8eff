#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/formats_error.h"

namespace zelk::formats {

// One entry of a ZELK patch archive: a zlib stream of a file, or a sealed payload that is
// stored into the GRF exactly as it is.
struct ZelkEntry {
    std::string name;  // UTF-8, invalid sequences replaced by U+FFFD
    std::array<std::uint8_t, 16> md5{};  // of the inflated bytes, or of the stored bytes when sealed
    std::uint32_t stored_size = 0;
    std::uint32_t original_size = 0;
    std::uint64_t data_offset = 0;  // absolute position of the stored bytes
    std::optional<std::string> target_name;  // the name inside the GRF, when it differs
    bool sealed = false;
};

// An opened archive: its table, read once; the file is opened again for every extraction.
struct ZelkArchive {
    std::filesystem::path path;
    std::uint32_t version = 0;
    // Entries in table order, one per name (a later record of a name replaces the earlier).
    std::vector<ZelkEntry> entries;
};

// Reads the header and the table. Fails with Custom (wrong magic, a version newer than 2) or
// Io (unreadable, or a table that ends early; a count the file cannot hold fails before
// anything is read for it).
FormatsResult<ZelkArchive> open_zelk_archive(const std::filesystem::path& path);

// How much extract_entries may unpack: `entry` bytes for one entry (what a GRF entry can
// hold), and for all entries together (inflated contents and sealed payloads alike) no more
// than `patch` nor `per_file_byte` bytes for each byte of the archive file. zlib expands no
// stream by more than that, so only entries that share their stored bytes reach further.
struct ZelkExtractOptions {
    std::uint64_t entry = 0xFFFF'FFFFull;
    std::uint64_t patch = UINT64_MAX;
    std::uint64_t per_file_byte = 1032;
    unsigned threads = 0;  // entries unpacked side by side; 0: one per core
};

// What extract_entries gave: the bytes of the entries before the first failure, in table
// order, and that failure.
struct ZelkExtraction {
    std::vector<std::vector<std::uint8_t>> contents;
    std::optional<FormatsError> error;
};

// Every entry's bytes in table order, each read, unpacked and checked once against the
// entry's digest: a zlib entry's inflated content, a sealed entry's stored bytes (never
// decoded). The original size is only the expected length: a stream may inflate to as much
// as `entry` allows, and the digest decides whether the content is whole. The entries are
// unpacked side by side with the outcome of unpacking them in order: the same bytes, and the
// error of the first entry in table order that fails: Io (unreadable, or stored bytes past
// the end of the file), Decompression (a broken or truncated stream, one inflating past
// `entry`, or "NAME: the patch inflates to more than N bytes in total") or Custom (digest
// mismatch).
ZelkExtraction extract_entries(const ZelkArchive& archive, const ZelkExtractOptions& options = {});

}  // namespace zelk::formats
