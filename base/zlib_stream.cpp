#include "base/zlib_stream.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <zlib.h>

namespace zelk {

namespace {

// zlib counts in uInt; feed it at most this much at a time.
constexpr std::size_t kMaxChunk = 1u << 30;

// No presize is larger than this, whatever the caller expects: a bigger output grows to it.
constexpr std::size_t kMaxPresize = std::size_t{64} << 20;

ZlibError no_room() { return ZlibError{ZlibError::Kind::NoRoom, "no room left for the inflated data"}; }

// The output of one inflate and what it holds of a shared room. Every allocation is exact
// (reserve before resize), so what is taken is what is held; while a growth copies, old and
// new buffer are both counted.
struct OutputBuffer {
    explicit OutputBuffer(OutputRoom* shared) : room(shared) {}
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer() {
        if (room) room->give_back(taken);
    }

    bool grow_to(std::size_t size) {
        if (room && !room->take(size)) return false;
        std::size_t old_capacity = bytes.capacity();
        bytes.reserve(size);
        bytes.resize(size);
        if (room) {
            room->give_back(old_capacity);
            taken = taken - old_capacity + size;
        }
        return true;
    }

    // The output cut to its length; a buffer kept for later holds no slack.
    std::vector<std::uint8_t> release(std::size_t length) {
        bytes.resize(length);
        bytes.shrink_to_fit();
        if (room) {
            room->give_back(taken - bytes.capacity());
            taken = 0;
        }
        return std::move(bytes);
    }

    OutputRoom* room;
    std::uint64_t taken = 0;
    std::vector<std::uint8_t> bytes;
};

ZlibError corrupt(const z_stream& stream) {
    return ZlibError{ZlibError::Kind::Corrupt, stream.msg ? stream.msg : "corrupt deflate stream"};
}

}  // namespace

tl::expected<std::vector<std::uint8_t>, ZlibError> deflate_level6(std::span<const std::uint8_t> input) {
    z_stream stream{};
    if (deflateInit(&stream, 6) != Z_OK) return tl::unexpected(ZlibError{ZlibError::Kind::Internal, "deflateInit failed"});
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(std::min<std::size_t>(input.size(), ULONG_MAX))) + 64);
    std::size_t consumed = 0;
    int result = Z_OK;
    while (true) {
        std::size_t in_chunk = std::min(kMaxChunk, input.size() - consumed);
        stream.next_in = const_cast<Bytef*>(input.data() + consumed);
        stream.avail_in = static_cast<uInt>(in_chunk);
        if (stream.total_out == out.size()) out.resize(out.size() * 2);
        std::size_t produced = static_cast<std::size_t>(stream.total_out);
        std::size_t out_chunk = std::min(kMaxChunk, out.size() - produced);
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(out_chunk);
        bool last = consumed + in_chunk == input.size();
        result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
        consumed += in_chunk - stream.avail_in;
        if (result == Z_STREAM_END) break;
        if (result != Z_OK && result != Z_BUF_ERROR) {
            ZlibError error{ZlibError::Kind::Internal, stream.msg ? stream.msg : "deflate failed"};
            deflateEnd(&stream);
            return tl::unexpected(error);
        }
    }
    out.resize(static_cast<std::size_t>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

tl::expected<std::vector<std::uint8_t>, ZlibError> inflate_bounded(std::span<const std::uint8_t> input,
                                                                  std::size_t max_output, std::size_t size_hint,
                                                                  TrailingBytes trailing, OutputRoom* room) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return tl::unexpected(ZlibError{ZlibError::Kind::Internal, "inflateInit failed"});
    OutputBuffer out(room);
    auto fail = [&](ZlibError error) {
        inflateEnd(&stream);
        return tl::unexpected(std::move(error));
    };
    // A claimed length is believed only as far as the input could reach it, so a tiny stream
    // claiming megabytes never gets megabytes.
    std::size_t believable = static_cast<std::size_t>(std::min<std::uint64_t>(inflate_bound(input.size()), SIZE_MAX));
    if (!out.grow_to(std::max<std::size_t>(std::min({size_hint, max_output, believable, kMaxPresize}), 256)))
        return fail(no_room());
    std::size_t consumed = 0;
    std::size_t produced = 0;
    while (true) {
        if (produced == out.bytes.size()) {
            if (out.bytes.size() > max_output) break;  // one byte past the cap already arrived
            if (!out.grow_to(std::min(out.bytes.size() * 2, max_output + 1))) return fail(no_room());
        }
        std::size_t in_chunk = std::min(kMaxChunk, input.size() - consumed);
        std::size_t out_chunk = std::min(kMaxChunk, out.bytes.size() - produced);
        stream.next_in = const_cast<Bytef*>(input.data() + consumed);
        stream.avail_in = static_cast<uInt>(in_chunk);
        stream.next_out = out.bytes.data() + produced;
        stream.avail_out = static_cast<uInt>(out_chunk);
        int result = inflate(&stream, Z_NO_FLUSH);
        consumed += in_chunk - stream.avail_in;
        produced += out_chunk - stream.avail_out;
        if (produced > max_output) break;
        if (result == Z_STREAM_END) {
            inflateEnd(&stream);
            if (trailing == TrailingBytes::Refuse && consumed != input.size())
                return tl::unexpected(ZlibError{ZlibError::Kind::Trailing, "trailing bytes after the deflate stream"});
            return out.release(produced);
        }
        if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_STREAM_ERROR) return fail(corrupt(stream));
        if (result == Z_MEM_ERROR) return fail(ZlibError{ZlibError::Kind::Internal, "out of memory"});
        // Z_OK or Z_BUF_ERROR: no progress possible without more input means the stream is cut short.
        if (consumed == input.size() && stream.avail_out != 0)
            return fail(ZlibError{ZlibError::Kind::Truncated, "corrupt deflate stream"});
    }
    return fail(ZlibError{ZlibError::Kind::TooLarge, "inflated data exceeds " + std::to_string(max_output) + " bytes"});
}

}  // namespace zelk
