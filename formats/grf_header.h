#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zelk::formats {

inline constexpr std::size_t kGrfHeaderSize = 46;
inline constexpr std::string_view kGrfMagic = "Master of Magic";  // 15 bytes, then one NUL byte
inline constexpr std::size_t kGrfKeyPosition = 16;
inline constexpr std::size_t kGrfKeySize = 14;
inline constexpr std::size_t kGrfTablePositionField = 30;
inline constexpr std::size_t kGrfSeedField = 34;
inline constexpr std::size_t kGrfCountField = 38;
inline constexpr std::size_t kGrfVersionField = 42;

inline constexpr std::uint32_t kGrfVersion101 = 0x101;
inline constexpr std::uint32_t kGrfVersion102 = 0x102;
inline constexpr std::uint32_t kGrfVersion103 = 0x103;
inline constexpr std::uint32_t kGrfVersion200 = 0x200;
inline constexpr std::uint32_t kGrfVersion300 = 0x300;

// 0x200 counts hold the entries plus the seed plus this.
inline constexpr std::uint32_t kGrfCountBias = 7;

// A 0x200 key that begins with these bytes marks a guarded archive whose table is enciphered.
inline constexpr std::string_view kGuardedKeyPrefix = "TFGZ";

// The header as this system writes it. For 0x200 the table position is a u32 with the seed
// and the biased count after it; for 0x300 it is a u64 over bytes 30-37 and the count at 38
// is the plain number of entries (see grf_table.h for why 0x300 looks like this).
std::array<std::uint8_t, kGrfHeaderSize> encode_grf_header(std::uint32_t version, std::uint64_t table_position,
                                                           std::uint32_t entry_count);

}  // namespace zelk::formats
