#pragma once

// A large version 0x200 archive of random 1 MiB blocks, written straight to disk one
// block at a time, for the benchmarks that save or patch a client-sized archive.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/byte_reader.h"
#include "base/zlib_stream.h"
#include "formats/grf_header.h"
#include "formats/grf_table.h"
#include "platform/positioned_file.h"

namespace zelk::bench {

inline constexpr std::size_t kLargeGrfBlockSize = std::size_t{1} << 20;

// The name of block i in the archive make_large_grf writes.
inline std::string large_grf_entry_name(std::size_t index) { return fmt::format("data\\block{:04}.bin", index); }

// Writes `blocks` random 1 MiB entries (stored, flags 0x01) and their table to path, synced
// so that no write-back of it lands in a measurement; ends the process when it cannot.
inline void make_large_grf(const std::filesystem::path& path, std::size_t blocks, std::uint64_t seed) {
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s %s\n", what, path.c_str());
        std::exit(1);
    };
    auto file = platform::PositionedFile::create_truncated(path);
    if (!file) fail("cannot create");
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(kLargeGrfBlockSize / 8);
    std::vector<formats::GrfTableRecord> records;
    for (std::size_t i = 0; i < blocks; ++i) {
        for (auto& word : block) word = random();
        const std::uint64_t offset = i * kLargeGrfBlockSize;
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(block.data()), kLargeGrfBlockSize);
        if (!file->write_all_at(formats::kGrfHeaderSize + offset, bytes)) fail("cannot write");
        const auto size = static_cast<std::uint32_t>(kLargeGrfBlockSize);
        records.push_back({large_grf_entry_name(i), formats::GrfEntry{size, size, size, 1, offset}});
    }
    auto table = formats::encode_table_records(records, formats::GrfRecordLayout::Offset32).value();
    auto compressed = deflate_level6(table).value();
    std::vector<std::uint8_t> tail(8);
    store_u32le(tail.data(), static_cast<std::uint32_t>(compressed.size()));
    store_u32le(tail.data() + 4, static_cast<std::uint32_t>(table.size()));
    tail.insert(tail.end(), compressed.begin(), compressed.end());
    auto header = formats::encode_grf_header(0x200, blocks * kLargeGrfBlockSize, static_cast<std::uint32_t>(records.size()));
    if (!file->write_all_at(formats::kGrfHeaderSize + blocks * kLargeGrfBlockSize, tail) ||
        !file->write_all_at(0, header) || !file->sync_to_disk() || !file->close())
        fail("cannot write");
}

}  // namespace zelk::bench
