/*
 * Reads the table of a ZELK patch archive and unpacks its entries, checking each against its MD5.
 * open_zelk_archive only parses header and table; extract_entries later opens the file again and
 * hands one shared EntryReader to inflate_in_order, which calls unpack by entry index. Those calls
 * may run on several threads, so EntryReader keeps its own fields unchanged and leaves the one
 * changing count, the bytes being read, to a ReadGate with a mutex. Limits on output come in with
 * each call as an InflateAllowance.
 */
#include "formats/zelk_archive.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/byte_reader.h"
#include "base/hash.h"
#include "base/result.h"
#include "base/text/utf8.h"
#include "base/zlib_stream.h"
#include "formats/ordered_inflate.h"
#include "platform/positioned_file.h"

namespace zelk::formats {

namespace {

constexpr std::string_view kMagic = "ZELK";
constexpr std::uint32_t kNewestVersion = 2;
// Records start here. Of the 64 bytes before, only the first twelve are read: magic, version and
// entry count.
constexpr std::uint64_t kTableStart = 64;
// name length, md5, stored size, original size, data offset, target length
constexpr std::uint64_t kRecordFixedSize = 1 + 16 + 4 + 4 + 8 + 1;

std::string utf8_name(std::span<const std::uint8_t> bytes) {
    return text::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

using platform::PositionedFile;

FormatsResult<std::vector<std::uint8_t>> read_at(const PositionedFile& file, std::uint64_t position,
                                                 std::size_t length) {
    std::vector<std::uint8_t> buffer(length);
    ZELK_TRY_VOID(file.read_exact_at(position, buffer));
    return buffer;
}

// Compares with both ends given, so a digest of another length is a mismatch and not a read past
// the end.
bool digest_matches(const ZelkEntry& entry, std::span<const std::uint8_t> bytes) {
    auto digest = Digest::of(Digest::Algorithm::Md5, bytes);
    return std::equal(digest.begin(), digest.end(), entry.md5.begin(), entry.md5.end());
}

// Stored bytes read side by side never add up to more than the file itself (one read may
// pass it alone), so entries that all name one large range cannot multiply it by the
// number of threads.
class ReadGate {
public:
    explicit ReadGate(std::uint64_t limit) : limit_(limit) {}

    void enter(std::uint64_t bytes) {
        std::unique_lock lock(mutex_);
        // A read that finds nothing in flight goes in whatever its size, so one larger than the
        // limit cannot wait forever. Otherwise it must fit the rest: with a limit of 100 and 60 in
        // flight, 40 enters and 41 waits. The min keeps the subtraction from wrapping while such a
        // large read is inside.
        changed_.wait(lock, [&] { return in_flight_ == 0 || bytes <= limit_ - std::min(limit_, in_flight_); });
        in_flight_ += bytes;
    }

    void leave(std::uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            in_flight_ -= bytes;
        }
        // Wakes every waiter, since each waits for a different size: a single wake-up could reach
        // one that still does not fit while another would.
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t limit_;
    std::uint64_t in_flight_ = 0;
};

// Reads, unpacks and checks entries of one open archive file.
class EntryReader {
public:
    EntryReader(PositionedFile file, std::uint64_t length, std::uint64_t entry_limit, std::uint64_t total)
        : file_(std::move(file)),
          length_(length),
          entry_limit_(entry_limit),
          total_(total),
          gate_(std::make_unique<ReadGate>(length)) {}

    static FormatsResult<EntryReader> open(const ZelkArchive& archive, const ZelkExtractOptions& options) {
        auto file = ZELK_TRY(PositionedFile::open_read(archive.path));
        std::uint64_t length = ZELK_TRY(file.size());
        // The total is the smaller of two bounds: with 1032 per file byte, an archive of 1000
        // bytes may unpack to at most 1,032,000 bytes, or to options.patch if that is less.
        return EntryReader(std::move(file), length, options.entry,
                           std::min(options.patch, options.per_file_byte * length));
    }

    std::uint64_t total() const { return total_; }

    FormatsResult<std::vector<std::uint8_t>> unpack(const ZelkEntry& entry, const InflateAllowance& allowance) {
        return entry.sealed ? raw(entry, allowance) : plain(entry, allowance);
    }

    FormatsResult<std::vector<std::uint8_t>> plain(const ZelkEntry& entry, const InflateAllowance& allowance) {
        ZELK_TRY_VOID(check_range(entry));
        gate_->enter(entry.stored_size);
        // The work sits in a lambda so that an early return from ZELK_TRY leaves only the lambda
        // and leave still runs. The gate is held through the inflation because the stored buffer
        // lives that long.
        auto content = [&]() -> FormatsResult<std::vector<std::uint8_t>> {
            auto stored = ZELK_TRY(read_at(file_, entry.data_offset, entry.stored_size));
            return inflate_stored(entry, stored, allowance);
        }();
        gate_->leave(entry.stored_size);
        return content;
    }

    FormatsResult<std::vector<std::uint8_t>> raw(const ZelkEntry& entry, const InflateAllowance& allowance) {
        ZELK_TRY_VOID(check_range(entry));
        // No inflation enforces the limits for a sealed entry, so its stored size is held against
        // them here, before the read.
        if (entry.stored_size > allowance.total_left) return tl::unexpected(too_much(entry));
        // The payload is kept as it is, so the room pays for it as it would for a content.
        if (allowance.room && !allowance.room->take(entry.stored_size)) return tl::unexpected(too_much(entry));
        gate_->enter(entry.stored_size);
        auto stored = read_at(file_, entry.data_offset, entry.stored_size);
        // The gate is left right after the read, unlike in plain: these bytes are the output
        // itself and are already counted against the room.
        gate_->leave(entry.stored_size);
        if (stored && !digest_matches(entry, *stored))
            stored = tl::unexpected(FormatsError::custom("MD5 checksum mismatch for sealed file: " + entry.name));
        // A failed read or a wrong digest yields no output, so what was taken from the room goes
        // back for other entries.
        if (!stored && allowance.room) allowance.room->give_back(entry.stored_size);
        return stored;
    }

private:
    // The range is checked against the file's length before any buffer is made, so a bogus
    // size never becomes an allocation.
    FormatsResult<void> check_range(const ZelkEntry& entry) const {
        // Written as a subtraction because offset plus size could wrap for an offset near the
        // 64-bit maximum; the first test keeps the subtraction from wrapping. In a file of 100
        // bytes, offset 90 allows a size of 10 but not 11.
        if (entry.data_offset > length_ || entry.stored_size > length_ - entry.data_offset)
            return tl::unexpected(FormatsError(IoError::unexpected_eof()));
        return {};
    }

    FormatsError too_much(const ZelkEntry& entry) const {
        return FormatsError::decompression(
            fmt::format("{}: the patch inflates to more than {} bytes in total", entry.name, total_));
    }

    FormatsResult<std::vector<std::uint8_t>> inflate_stored(const ZelkEntry& entry, std::span<const std::uint8_t> stored,
                                                     const InflateAllowance& allowance) const {
        std::uint64_t cap = std::min(entry_limit_, allowance.total_left);
        // The original size only presizes the output (as far as the stream could reach it).
        auto inflated = inflate_bounded(stored, static_cast<std::size_t>(cap), entry.original_size,
                                        TrailingBytes::Ignore, allowance.room);
        if (!inflated) {
            // The cap tells which limit was hit: below entry_limit_ it came from what is left of
            // the total, otherwise from the entry's own limit. With 1000 bytes left and a limit of
            // 4 GiB, passing 1000 is reported as the patch being too large.
            if (inflated.error().kind == ZlibError::Kind::TooLarge && cap < entry_limit_)
                return tl::unexpected(too_much(entry));
            if (inflated.error().kind == ZlibError::Kind::TooLarge)
                return tl::unexpected(
                    FormatsError::decompression(fmt::format("{}: {}", entry.name, inflated.error().message)));
            return tl::unexpected(FormatsError::decompression(inflated.error().message));
        }
        if (!digest_matches(entry, *inflated))
            return tl::unexpected(FormatsError::custom("MD5 checksum mismatch for file: " + entry.name));
        return std::move(*inflated);
    }

    PositionedFile file_;
    std::uint64_t length_;
    std::uint64_t entry_limit_;
    std::uint64_t total_;
    // On the heap because a mutex cannot be moved, while open returns the reader by value.
    std::unique_ptr<ReadGate> gate_;
};

}  // namespace

FormatsResult<ZelkArchive> open_zelk_archive(const std::filesystem::path& path) {
    auto file = ZELK_TRY(PositionedFile::open_read(path));
    auto magic = ZELK_TRY(read_at(file, 0, kMagic.size()));
    if (!std::equal(kMagic.begin(), kMagic.end(), magic.begin()))
        return tl::unexpected(FormatsError::custom("Invalid ZELK magic header"));
    ZelkArchive archive;
    archive.path = path;
    archive.version = load_u32le(ZELK_TRY(read_at(file, 4, 4)).data());
    if (archive.version > kNewestVersion)
        return tl::unexpected(FormatsError::custom(fmt::format(
            "ZELK archive version {} was written by a newer tool than this build understands", archive.version)));
    std::uint32_t entry_count = load_u32le(ZELK_TRY(read_at(file, 8, 4)).data());
    const bool has_flags = archive.version == 2;

    // Every record takes at least its fixed part, so a count the file cannot hold fails here
    // with the same end-of-file error the reads would meet, before anything is read for it.
    std::uint64_t length = ZELK_TRY(file.size());
    std::uint64_t smallest_record = kRecordFixedSize + (has_flags ? 1 : 0);
    std::uint64_t room = length > kTableStart ? length - kTableStart : 0;
    // Dividing avoids a product of two values from the file. A 200-byte file leaves 136 bytes for
    // records: at 35 bytes each in version 2, a count of 3 passes and 4 fails.
    if (entry_count > room / smallest_record) return tl::unexpected(FormatsError(IoError::unexpected_eof()));

    // Where each name's entry is, so that a later record of it takes its place.
    std::unordered_map<std::string, std::size_t> index;
    std::uint64_t position = kTableStart;
    for (std::uint32_t i = 0; i < entry_count; ++i) {
        auto name_length = ZELK_TRY(read_at(file, position, 1))[0];
        // Everything after the length byte up to the target length comes in one read. A name of 7
        // bytes makes it 7 + 33 = 40, exactly what the reader below consumes, so its results are
        // dereferenced unchecked.
        auto fixed = ZELK_TRY(read_at(file, position + 1, name_length + kRecordFixedSize - 1));
        ByteReader reader(fixed);
        ZelkEntry entry;
        entry.name = utf8_name(*reader.bytes(name_length));
        auto md5 = *reader.bytes(16);
        std::copy(md5.begin(), md5.end(), entry.md5.begin());
        entry.stored_size = *reader.u32le();
        entry.original_size = *reader.u32le();
        entry.data_offset = *reader.u64le();
        std::uint8_t target_length = *reader.u8();
        position += 1 + fixed.size();

        auto rest = ZELK_TRY(read_at(file, position, target_length + (has_flags ? 1u : 0u)));
        position += rest.size();
        if (target_length > 0) entry.target_name = utf8_name(std::span(rest).first(target_length));
        // The flags byte is the last one read. has_flags is tested first because rest may be empty
        // without it, and back() needs an element.
        entry.sealed = has_flags && (rest.back() & 0x01) != 0;

        // A repeated name keeps the position of its first record but takes the content of its
        // last: records a, b, a give the second a, then b. The key is copied before the entry is
        // moved away.
        auto [slot, inserted] = index.try_emplace(entry.name, archive.entries.size());
        if (inserted)
            archive.entries.push_back(std::move(entry));
        else
            archive.entries[slot->second] = std::move(entry);
    }
    return archive;
}

ZelkExtraction extract_entries(const ZelkArchive& archive, const ZelkExtractOptions& options) {
    auto reader = EntryReader::open(archive, options);
    // An archive that cannot be opened gives no contents and the error alone, the same shape as a
    // failure at the first entry.
    if (!reader) return ZelkExtraction{{}, std::move(reader.error())};
    auto unpacked = inflate_in_order(archive.entries.size(), reader->total(), options.threads,
                                     [&](std::size_t index, const InflateAllowance& allowance) {
                                         return reader->unpack(archive.entries[index], allowance);
                                     });
    return ZelkExtraction{std::move(unpacked.outputs), std::move(unpacked.error)};
}

}  // namespace zelk::formats
