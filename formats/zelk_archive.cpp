#include "formats/zelk_archive.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/byte_reader.h"
#include "base/hash.h"
#include "base/result.h"
#include "base/text/utf8.h"
#include "base/zlib_stream.h"
#include "platform/positioned_file.h"

namespace zelk::formats {

namespace {

constexpr std::string_view kMagic = "ZELK";
constexpr std::uint32_t kNewestVersion = 2;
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

FormatsResult<const ZelkEntry*> find(const ZelkArchive& archive, std::string_view name) {
    const ZelkEntry* entry = lookup_entry(archive, name);
    if (!entry) return tl::unexpected(FormatsError::file_not_found(std::string(name)));
    return entry;
}

// The entry's stored bytes; their range is checked against the file's length before the
// buffer is made, so a bogus size never becomes an allocation.
FormatsResult<std::vector<std::uint8_t>> read_stored(const ZelkArchive& archive, const ZelkEntry& entry) {
    auto file = ZELK_TRY(PositionedFile::open_read(archive.path));
    std::uint64_t length = ZELK_TRY(file.size());
    if (entry.data_offset > length || entry.stored_size > length - entry.data_offset)
        return tl::unexpected(FormatsError(IoError::unexpected_eof()));
    return read_at(file, entry.data_offset, entry.stored_size);
}

bool digest_matches(const ZelkEntry& entry, std::span<const std::uint8_t> bytes) {
    auto digest = Digest::of(Digest::Algorithm::Md5, bytes);
    return std::equal(digest.begin(), digest.end(), entry.md5.begin(), entry.md5.end());
}

FormatsResult<std::vector<std::uint8_t>> inflate_entry(const ZelkEntry& entry, std::span<const std::uint8_t> stored) {
    // The original size caps the output: a stream that claims little and unpacks to much
    // is refused before it is held.
    auto inflated = inflate_bounded(stored, entry.original_size, entry.original_size);
    if (!inflated) {
        if (inflated.error().kind == ZlibError::Kind::TooLarge)
            return tl::unexpected(FormatsError::decompression(fmt::format("{}: {}", entry.name, inflated.error().message)));
        return tl::unexpected(FormatsError::decompression(inflated.error().message));
    }
    if (!digest_matches(entry, *inflated))
        return tl::unexpected(FormatsError::custom("MD5 checksum mismatch for file: " + entry.name));
    return std::move(*inflated);
}

FormatsResult<std::vector<std::uint8_t>> raw_entry(const ZelkArchive& archive, const ZelkEntry& entry) {
    auto stored = ZELK_TRY(read_stored(archive, entry));
    if (!digest_matches(entry, stored))
        return tl::unexpected(FormatsError::custom("MD5 checksum mismatch for sealed file: " + entry.name));
    return stored;
}

FormatsResult<std::vector<std::uint8_t>> plain_entry(const ZelkArchive& archive, const ZelkEntry& entry) {
    if (entry.sealed)
        return tl::unexpected(
            FormatsError::unsupported(fmt::format("'{}' is a sealed (encrypted) payload - use extract_raw()", entry.name)));
    auto stored = ZELK_TRY(read_stored(archive, entry));
    return inflate_entry(entry, stored);
}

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
    if (entry_count > room / smallest_record) return tl::unexpected(FormatsError(IoError::unexpected_eof()));

    std::uint64_t position = kTableStart;
    for (std::uint32_t i = 0; i < entry_count; ++i) {
        auto name_length = ZELK_TRY(read_at(file, position, 1))[0];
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
        entry.sealed = has_flags && (rest.back() & 0x01) != 0;

        auto [slot, inserted] = archive.index.try_emplace(entry.name, archive.entries.size());
        if (inserted)
            archive.entries.push_back(std::move(entry));
        else
            archive.entries[slot->second] = std::move(entry);
    }
    return archive;
}

std::vector<std::string> entry_names(const ZelkArchive& archive) {
    std::vector<std::string> names;
    names.reserve(archive.entries.size());
    for (const auto& entry : archive.entries) names.push_back(entry.name);
    return names;
}

const ZelkEntry* lookup_entry(const ZelkArchive& archive, std::string_view name) {
    auto found = archive.index.find(std::string(name));
    return found == archive.index.end() ? nullptr : &archive.entries[found->second];
}

FormatsResult<std::vector<std::uint8_t>> extract(const ZelkArchive& archive, std::string_view name) {
    const ZelkEntry* entry = ZELK_TRY(find(archive, name));
    return plain_entry(archive, *entry);
}

FormatsResult<std::vector<std::uint8_t>> extract_raw(const ZelkArchive& archive, std::string_view name) {
    const ZelkEntry* entry = ZELK_TRY(find(archive, name));
    return raw_entry(archive, *entry);
}

FormatsResult<bool> extract_and_verify(const ZelkArchive& archive, std::string_view name) {
    const ZelkEntry* entry = ZELK_TRY(find(archive, name));
    // extract and extract_raw compare the digest themselves and fail on a mismatch, so the
    // bytes they return always match it: a second digest of them could never differ.
    if (entry->sealed)
        ZELK_TRY(raw_entry(archive, *entry));
    else
        ZELK_TRY(plain_entry(archive, *entry));
    return true;
}

}  // namespace zelk::formats
