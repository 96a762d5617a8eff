#include "formats/grf_header.h"

#include <algorithm>

#include "base/byte_reader.h"

namespace zelk::formats {

std::array<std::uint8_t, kGrfHeaderSize> encode_grf_header(std::uint32_t version, std::uint64_t table_position,
                                                           std::uint32_t entry_count) {
    std::array<std::uint8_t, kGrfHeaderSize> header{};
    std::copy(kGrfMagic.begin(), kGrfMagic.end(), header.begin());
    for (std::size_t i = 0; i < kGrfKeySize; ++i) header[kGrfKeyPosition + i] = static_cast<std::uint8_t>(i + 1);
    if (version == kGrfVersion300) {
        store_u64le(header.data() + kGrfTablePositionField, table_position);
        store_u32le(header.data() + kGrfCountField, entry_count);
    } else {
        store_u32le(header.data() + kGrfTablePositionField, static_cast<std::uint32_t>(table_position));
        store_u32le(header.data() + kGrfSeedField, 0);
        store_u32le(header.data() + kGrfCountField, entry_count + kGrfCountBias);
    }
    store_u32le(header.data() + kGrfVersionField, version);
    return header;
}

}  // namespace zelk::formats
