#include "formats/splice_patch.h"

#include <fmt/format.h>

#include "base/byte_reader.h"
#include "base/result.h"
#include "base/text/ascii.h"
#include "base/text/utf8.h"
#include "formats/splice_body.h"
#include "platform/positioned_file.h"

namespace zelk::formats {

namespace {

constexpr std::string_view kSpliceMagic = "ZGSP";
constexpr std::uint32_t kSpliceFormatVersion = 1;
// Counted in bytes of UTF-8, not in characters.
constexpr std::size_t kMaxTargetNameLength = 255;
// Fixed bytes of a patch besides its name and body: magic 4, version 4, name length 2,
// two states 64, truncate offset 8, header 46, body length 8, body SHA-256 32.
constexpr std::uint64_t kFixedPatchBytes = 168;
// The last end a version 0x200 archive can reach: its offsets are 32-bit, counted from 46.
constexpr std::uint64_t kMaxArchiveEnd = 0x1'0000'002D;

FormatsError broken(std::string text) { return FormatsError::custom(std::move(text)); }

// Reads the patch's fields one after the other, each exactly (the end-of-file error when
// the file ends first).
class FieldReader {
public:
    explicit FieldReader(const platform::PositionedFile& file) : file_(file) {}

    template <std::size_t N>
    FormatsResult<std::array<std::uint8_t, N>> array() {
        std::array<std::uint8_t, N> out{};
        ZELK_TRY_VOID(bytes(out));
        return out;
    }
    FormatsResult<void> bytes(std::span<std::uint8_t> out) {
        ZELK_TRY_VOID(file_.read_exact_at(position_, out));
        // Moves on only after a full read, so a failed read leaves the position at the field that
        // failed.
        position_ += out.size();
        return {};
    }

private:
    // Held by reference, so the file must outlive the reader.
    const platform::PositionedFile& file_;
    std::uint64_t position_ = 0;
};

// The sum, or nullopt when it does not fit in 64 bits.
std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

}  // namespace

FormatsResult<void> validate_splice_target(std::string_view name) {
    // The empty test comes first because front() needs at least one character. Two dots are
    // refused anywhere, even in "a..grf", while a separator is refused only as the first
    // character.
    bool valid = !name.empty() && name.size() <= kMaxTargetNameLength && text::ascii_iends_with(name, ".grf") &&
                 name.find("..") == std::string_view::npos && name.find(':') == std::string_view::npos &&
                 name.front() != '\\' && name.front() != '/';
    if (!valid) return tl::unexpected(broken(fmt::format("splice patch names an invalid target GRF: {}", name)));
    return {};
}

namespace {

// Steps of the parse up to the body: the fixed fields, the target name and every check
// that needs only them and the file's length.
FormatsResult<SplicePatch> parse_fields(const platform::PositionedFile& file, const std::filesystem::path& path) {
    std::uint64_t file_length = ZELK_TRY(file.size());
    FieldReader fields(file);

    auto magic = ZELK_TRY(fields.array<4>());
    if (std::string_view(reinterpret_cast<const char*>(magic.data()), magic.size()) != kSpliceMagic)
        return tl::unexpected(broken("not a GRF splice patch (.zgp)"));

    std::uint32_t version = load_u32le(ZELK_TRY(fields.array<4>()).data());
    if (version != kSpliceFormatVersion)
        return tl::unexpected(broken(fmt::format("GRF splice patch version {} is not supported by this build", version)));

    std::uint16_t name_length = load_u16le(ZELK_TRY(fields.array<2>()).data());
    if (name_length == 0 || name_length > kMaxTargetNameLength)
        return tl::unexpected(broken("splice patch target name is invalid"));

    std::string name(name_length, '\0');
    ZELK_TRY_VOID(fields.bytes(std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size())));
    if (!text::is_valid_utf8(name)) return tl::unexpected(broken("splice patch target name is not UTF-8"));
    ZELK_TRY_VOID(validate_splice_target(name));

    SplicePatch patch;
    patch.target_grf_name = std::move(name);
    patch.path = path;
    patch.before_state = ZELK_TRY(fields.array<32>());
    patch.after_state = ZELK_TRY(fields.array<32>());
    patch.truncate_offset = load_u64le(ZELK_TRY(fields.array<8>()).data());
    patch.new_header = ZELK_TRY(fields.array<kGrfHeaderSize>());
    patch.body_length = load_u64le(ZELK_TRY(fields.array<8>()).data());
    patch.body_sha256 = ZELK_TRY(fields.array<32>());
    patch.body_position = kFixedPatchBytes + name_length;

    // A body length near 2^64 must not wrap into a size that happens to match the file.
    std::optional<std::uint64_t> expected_length = checked_add(patch.body_position, patch.body_length);
    if (!expected_length || *expected_length != file_length) {
        std::uint64_t held = file_length > patch.body_position ? file_length - patch.body_position : 0;
        return tl::unexpected(broken(fmt::format(
            "splice patch is truncated or padded: body says {} bytes, file holds {}", patch.body_length, held)));
    }

    ZELK_TRY_VOID(check_grf_header(patch.new_header));

    std::optional<std::uint64_t> body_end = checked_add(patch.truncate_offset, patch.body_length);
    if (patch.truncate_offset < kGrfHeaderSize || !body_end || *body_end > kMaxArchiveEnd)
        return tl::unexpected(broken("splice patch would push the GRF past the 4 GB limit of v0x200"));

    // From here on body_end is at most 2^32 + 45, and so is the table position.
    std::uint64_t table_position =
        std::uint64_t{load_u32le(patch.new_header.data() + kGrfTablePositionField)} + kGrfHeaderSize;
    if (table_position < patch.truncate_offset || table_position + 8 > *body_end)
        return tl::unexpected(broken("splice patch header does not point at a table inside its body"));
    return patch;
}

}  // namespace

FormatsResult<SplicePatch> parse_splice_patch_fields(const std::filesystem::path& path) {
    platform::PositionedFile file = ZELK_TRY(platform::PositionedFile::open_read(path));
    return parse_fields(file, path);
}

FormatsResult<SplicePatch> parse_splice_patch(const std::filesystem::path& path) {
    platform::PositionedFile file = ZELK_TRY(platform::PositionedFile::open_read(path));
    SplicePatch patch = ZELK_TRY(parse_fields(file, path));
    ZELK_TRY_VOID(check_splice_body(file, patch));
    return patch;
}

}  // namespace zelk::formats
