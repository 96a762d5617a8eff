#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/formats_error.h"
#include "formats/splice_state.h"

namespace zelk::formats {

// A fully checked .zgp splice patch; the body stays in the file at body_position.
struct SplicePatch {
    std::string target_grf_name;
    SpliceDigest before_state{};
    SpliceDigest after_state{};
    std::uint64_t truncate_offset = 0;
    std::array<std::uint8_t, kGrfHeaderSize> new_header{};
    std::uint64_t body_length = 0;
    SpliceDigest body_sha256{};
    std::filesystem::path path;
    std::uint64_t body_position = 0;
};

// Reads and checks the whole patch file, once: layout, target name, limits, the body's
// SHA-256 and that the new header and table give the promised after state. Every failure is
// a FormatsError (Io for unreadable or short files, Custom for broken patches).
FormatsResult<SplicePatch> parse_splice_patch(const std::filesystem::path& path);

// The same checks up to the body, which is not read: the fixed fields, the target name, the
// file's length against the body length, the new header, the size limit and that the new
// table's place lies inside the body. For the applier, which checks the body while it
// copies it (check_splice_body) and so reads a patch only once.
FormatsResult<SplicePatch> parse_splice_patch_fields(const std::filesystem::path& path);

// The rules for a target name: ends with ".grf" (any case), no "..", no ':', no leading
// separator. Fails with the Custom "names an invalid target GRF" error.
FormatsResult<void> validate_splice_target(std::string_view name);

}  // namespace zelk::formats
