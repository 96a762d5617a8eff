#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelk::formats {

inline constexpr std::uint8_t kGrfFlagFile = 0x01;
inline constexpr std::uint8_t kGrfFlagMixedDes = 0x02;
inline constexpr std::uint8_t kGrfFlagHeaderDes = 0x04;
inline constexpr std::uint8_t kGrfFlagKnownBits = kGrfFlagFile | kGrfFlagMixedDes | kGrfFlagHeaderDes;

// One file of an archive as its table records it. The offset counts from the end of the
// 46-byte header; it is 64 bits wide because 0x300 archives may pass 4 GiB.
struct GrfEntry {
    std::uint32_t compressed_size = 0;
    std::uint32_t aligned_size = 0;
    std::uint32_t real_size = 0;
    std::uint8_t flags = 0;
    std::uint64_t offset = 0;

    bool operator==(const GrfEntry&) const = default;
};

// Other tools write folders as records with no flags and no data; such a record is kept
// as it is, never taken for a damaged file.
inline bool is_directory_record(const GrfEntry& entry) {
    return entry.flags == 0 && entry.compressed_size == 0 && entry.aligned_size == 0 && entry.real_size == 0;
}

// Entries by name (UTF-8 text decoded from the stored windows-1252 bytes); names compare
// byte for byte.
using GrfEntryMap = std::unordered_map<std::string, GrfEntry>;

// One queued write.
struct PendingPatch {
    enum class Kind {
        Plain,   // data is the content; save deflates it and records its length as the real size
        Sealed,  // data is stored exactly as given, original_size is recorded as the real size
    };
    std::vector<std::uint8_t> data;
    Kind kind = Kind::Plain;
    std::uint32_t original_size = 0;
};

}  // namespace zelk::formats
