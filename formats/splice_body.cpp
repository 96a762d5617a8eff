/*
 * Streams a byte range of one file through SHA-256 and, when asked, into a second file in the same
 * pass, so that the digest describes the very bytes handed to the write.
 */
#include "formats/splice_body.h"

#include <algorithm>
#include <vector>

#include "base/hash.h"
#include "base/result.h"

namespace zelk::formats {

FormatsResult<SpliceDigest> stream_splice_body(const platform::PositionedFile& source, std::uint64_t source_position,
                                               std::uint64_t length, std::optional<SpliceBodyDestination> destination) {
    // A length of zero gives an empty buffer and skips the loop, leaving the digest of no bytes.
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kSpliceCopyBufferSize)));
    Digest digest(Digest::Algorithm::Sha256);
    for (std::uint64_t done = 0; done < length;) {
        std::span<std::uint8_t> piece(buffer.data(),
                                      static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size())));
        ZELK_TRY_VOID(source.read_exact_at(source_position + done, piece));
        digest.update(piece);
        // A failure in a later piece leaves the earlier ones written in the destination.
        if (destination) ZELK_TRY_VOID(destination->file.write_all_at(destination->position + done, piece));
        done += piece.size();
    }
    std::vector<std::uint8_t> sum = digest.finish();
    SpliceDigest out{};
    std::copy(sum.begin(), sum.end(), out.begin());
    return out;
}

}  // namespace zelk::formats
