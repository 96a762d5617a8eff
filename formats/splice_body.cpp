#include "formats/splice_body.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/byte_reader.h"
#include "base/hash.h"
#include "base/result.h"
#include "base/utf8_path.h"

namespace zelk::formats {

namespace {

// The compressed and raw sizes that open a stored table.
constexpr std::uint64_t kTableSizesLength = 8;

FormatsError broken(std::string text) { return FormatsError::custom(std::move(text)); }

// Follows the new table as the body streams past: the table starts at a fixed place in the
// body (the header parse checked that its sizes fit before the body's end) and, in a sound
// patch, runs to the body's end, so everything from its start on is fed to the state digest
// and its two sizes are kept for the check at the end.
class TableFollower {
public:
    explicit TableFollower(const SplicePatch& patch)
        : start_(std::uint64_t{load_u32le(patch.new_header.data() + kGrfTablePositionField)} + kGrfHeaderSize -
                 patch.truncate_offset),
          state_(patch.new_header) {}

    // A piece of the body that begins at offset bytes into it.
    void update(std::uint64_t offset, std::span<const std::uint8_t> piece) {
        const std::uint64_t end = offset + piece.size();
        if (end <= start_) return;
        const std::uint64_t skip = start_ > offset ? start_ - offset : 0;
        std::span<const std::uint8_t> table_part = piece.subspan(static_cast<std::size_t>(skip));
        state_.update(table_part);
        const std::uint64_t table_offset = offset + skip - start_;
        for (std::uint64_t at = table_offset; at < kTableSizesLength && at - table_offset < table_part.size(); ++at)
            sizes_[static_cast<std::size_t>(at)] = table_part[static_cast<std::size_t>(at - table_offset)];
    }

    std::uint32_t compressed_size() const { return load_u32le(sizes_.data()); }
    std::uint64_t start() const { return start_; }
    SpliceDigest state() { return state_.finish(); }

private:
    std::uint64_t start_;
    SpliceStateHasher state_;
    std::array<std::uint8_t, kTableSizesLength> sizes_{};
};

}  // namespace

FormatsResult<void> check_splice_body(const platform::PositionedFile& source, const SplicePatch& patch,
                                      std::optional<SpliceBodyDestination> destination) {
    const std::uint64_t length = patch.body_length;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kSpliceCopyBufferSize)));
    Digest body(Digest::Algorithm::Sha256);
    TableFollower table(patch);
    for (std::uint64_t done = 0; done < length;) {
        std::span<std::uint8_t> piece(buffer.data(),
                                      static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size())));
        if (auto read = source.read_exact_at(patch.body_position + done, piece); !read)
            return tl::unexpected(read.error().in(fmt::format("Failed to read {}", utf8_from_path(patch.path))));
        body.update(piece);
        table.update(done, piece);
        if (destination) {
            if (auto written = destination->file.write_all_at(destination->position + done, piece); !written)
                return tl::unexpected(
                    written.error().in(fmt::format("Failed to write {}", utf8_from_path(destination->path))));
        }
        done += piece.size();
    }

    std::vector<std::uint8_t> body_sha256 = body.finish();
    if (!std::equal(body_sha256.begin(), body_sha256.end(), patch.body_sha256.begin(), patch.body_sha256.end()))
        return tl::unexpected(broken("splice patch body checksum mismatch - the download is corrupt"));
    const std::uint32_t compressed_size = table.compressed_size();
    if (compressed_size == 0 || compressed_size > kMaxSpliceTableSize ||
        table.start() + kTableSizesLength + compressed_size != length)
        return tl::unexpected(broken("splice patch table does not end where its body ends"));
    if (table.state() != patch.after_state)
        return tl::unexpected(
            broken("splice patch is inconsistent: its new header and table are not the state it promises"));
    return {};
}

}  // namespace zelk::formats
