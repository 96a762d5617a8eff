#include "tools/lib/splice_builder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/byte_reader.h"
#include "base/hash.h"
#include "base/result.h"
#include "base/zlib_stream.h"

namespace zelk::tools {

namespace {

constexpr std::size_t kHeaderSize = formats::kGrfHeaderSize;
constexpr std::size_t kKeyField = 16;
constexpr std::size_t kKeyLength = 14;
constexpr std::size_t kTableOffsetField = 30;
constexpr std::size_t kSeedField = 34;
constexpr std::size_t kFileCountField = 38;
constexpr std::size_t kVersionField = 42;
// Any fixed pattern serves: the point is that the stored table is no zlib stream.
constexpr std::uint8_t kGuardScramble = 0xA5;

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    store_u32le(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

std::vector<std::uint8_t> deflate_or_throw(std::span<const std::uint8_t> data) {
    auto compressed = deflate_level6(data);
    // Only a broken zlib installation fails here; the builder serves tests and tools.
    if (!compressed) throw std::runtime_error("zlib deflate failed: " + compressed.error().message);
    return std::move(*compressed);
}

std::size_t table_end_of(const std::vector<std::uint8_t>& image) {
    std::size_t table_position = load_u32le(image.data() + kTableOffsetField) + kHeaderSize;
    return table_position + 8 + load_u32le(image.data() + table_position);
}

// Appends each entry's zlib block to image and its record to raw_table.
void append_entries(GrfImage& image, const std::vector<ImageEntry>& entries) {
    for (const ImageEntry& entry : entries) {
        std::vector<std::uint8_t> block = deflate_or_throw(entry.content);
        auto offset = static_cast<std::uint32_t>(image.bytes.size() - kHeaderSize);
        image.bytes.insert(image.bytes.end(), block.begin(), block.end());
        image.raw_table.insert(image.raw_table.end(), entry.name.begin(), entry.name.end());
        image.raw_table.push_back(0);
        append_u32(image.raw_table, static_cast<std::uint32_t>(block.size()));
        append_u32(image.raw_table, static_cast<std::uint32_t>(block.size()));
        append_u32(image.raw_table, static_cast<std::uint32_t>(entry.content.size()));
        image.raw_table.push_back(0x01);
        append_u32(image.raw_table, offset);
        ++image.entry_count;
    }
}

// Writes the stored table at the image's end and points the header at it.
void finish_table(GrfImage& image) {
    std::vector<std::uint8_t> stored = deflate_or_throw(image.raw_table);
    if (image.form == TableForm::Guarded)
        for (std::uint8_t& byte : stored) byte ^= kGuardScramble;
    auto table_offset = static_cast<std::uint32_t>(image.bytes.size() - kHeaderSize);
    append_u32(image.bytes, static_cast<std::uint32_t>(stored.size()));
    append_u32(image.bytes, static_cast<std::uint32_t>(image.raw_table.size()));
    image.bytes.insert(image.bytes.end(), stored.begin(), stored.end());
    store_u32le(image.bytes.data() + kTableOffsetField, table_offset);
    store_u32le(image.bytes.data() + kFileCountField, static_cast<std::uint32_t>(image.entry_count + 7));
}

formats::FormatsResult<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return tl::unexpected(formats::FormatsError::custom("cannot read " + path.string()));
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

GrfImage make_grf_image(const std::vector<ImageEntry>& entries, TableForm form) {
    GrfImage image;
    image.form = form;
    image.bytes.assign(kHeaderSize, 0);
    std::string_view magic = "Master of Magic";
    std::copy(magic.begin(), magic.end(), image.bytes.begin());
    for (std::size_t i = 0; i < kKeyLength; ++i) image.bytes[kKeyField + i] = static_cast<std::uint8_t>(i + 1);
    if (form == TableForm::Guarded) std::copy_n("TFGZ", 4, image.bytes.begin() + kKeyField);
    store_u32le(image.bytes.data() + kSeedField, 0);
    store_u32le(image.bytes.data() + kVersionField, 0x200);
    append_entries(image, entries);
    finish_table(image);
    return image;
}

GrfImage append_to_grf_image(const GrfImage& before, const std::vector<ImageEntry>& entries) {
    GrfImage after = before;
    after.bytes.resize(table_end_of(before.bytes));
    append_entries(after, entries);
    finish_table(after);
    return after;
}

std::vector<std::uint8_t> encode_splice_patch(const SpliceFields& fields) {
    std::vector<std::uint8_t> out(fields.magic.begin(), fields.magic.end());
    append_u32(out, fields.version);
    std::uint8_t field[8];
    store_u16le(field, fields.name_length.value_or(static_cast<std::uint16_t>(fields.target_name.size())));
    out.insert(out.end(), field, field + 2);
    out.insert(out.end(), fields.target_name.begin(), fields.target_name.end());
    out.insert(out.end(), fields.before_state.begin(), fields.before_state.end());
    out.insert(out.end(), fields.after_state.begin(), fields.after_state.end());
    store_u64le(field, fields.truncate_offset);
    out.insert(out.end(), field, field + 8);
    out.insert(out.end(), fields.new_header.begin(), fields.new_header.end());
    store_u64le(field, fields.body_length.value_or(fields.body.size()));
    out.insert(out.end(), field, field + 8);
    if (fields.body_sha256) {
        out.insert(out.end(), fields.body_sha256->begin(), fields.body_sha256->end());
    } else {
        std::vector<std::uint8_t> sum = Digest::of(Digest::Algorithm::Sha256, fields.body);
        out.insert(out.end(), sum.begin(), sum.end());
    }
    out.insert(out.end(), fields.body.begin(), fields.body.end());
    return out;
}

formats::FormatsResult<SpliceFields> splice_fields_of(const std::filesystem::path& before,
                                                      const std::filesystem::path& after,
                                                      const std::string& target_name) {
    formats::GrfState before_state = ZELK_TRY(formats::grf_state_of(before));
    formats::GrfState after_state = ZELK_TRY(formats::grf_state_of(after));
    std::vector<std::uint8_t> before_bytes = ZELK_TRY(read_whole(before));
    std::vector<std::uint8_t> after_bytes = ZELK_TRY(read_whole(after));

    std::uint64_t truncate_offset = before_state.table_end;
    std::uint64_t new_table = load_u32le(after_bytes.data() + kTableOffsetField) + std::uint64_t{kHeaderSize};
    bool keeps_before = after_bytes.size() >= truncate_offset &&
                        std::equal(before_bytes.begin() + kHeaderSize, before_bytes.begin() + truncate_offset,
                                   after_bytes.begin() + kHeaderSize);
    if (!keeps_before || new_table < truncate_offset)
        return tl::unexpected(formats::FormatsError::custom(
            after.string() + " does not extend " + before.string() + " at its table end"));

    SpliceFields fields;
    fields.target_name = target_name;
    fields.before_state = before_state.digest;
    fields.after_state = after_state.digest;
    fields.truncate_offset = truncate_offset;
    std::copy_n(after_bytes.begin(), kHeaderSize, fields.new_header.begin());
    fields.body.assign(after_bytes.begin() + truncate_offset, after_bytes.begin() + after_state.table_end);
    return fields;
}

formats::FormatsResult<void> write_splice_patch(const std::filesystem::path& before,
                                                const std::filesystem::path& after, const std::string& target_name,
                                                const std::filesystem::path& out) {
    SpliceFields fields = ZELK_TRY(splice_fields_of(before, after, target_name));
    std::vector<std::uint8_t> bytes = encode_splice_patch(fields);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.flush();
    if (!file) return tl::unexpected(formats::FormatsError::custom("cannot write " + out.string()));
    return {};
}

}  // namespace zelk::tools
