#pragma once

#include <cstdint>
#include <optional>

#include "formats/formats_error.h"
#include "formats/splice_patch.h"
#include "platform/positioned_file.h"

namespace zelk::formats {

// Bodies are read, hashed and written through a buffer of this size, never held whole.
inline constexpr std::size_t kSpliceCopyBufferSize = 1 << 20;

// Where a body is copied to.
struct SpliceBodyDestination {
    platform::PositionedFile& file;
    std::uint64_t position = 0;
    // The file's name, for the text of a failed write.
    std::filesystem::path path;
};

// Reads the body of a patch that a parse gave (its fields checked) from source, the patch
// file, in one pass and checks it on the way: its SHA-256 against the patch's, then that
// the new table at its place ends where the body ends, then that the new header and table
// give the promised after state. With a destination, every piece is also written there as
// it is read, so a caller that copies the body learns only at the end whether what it
// wrote may be used. Fails with Io when the source ends early or a read or write fails
// ("Failed to read {patch}: ...", "Failed to write {destination}: ..."), else with the
// first failing check's Custom error in the order above.
FormatsResult<void> check_splice_body(const platform::PositionedFile& source, const SplicePatch& patch,
                                      std::optional<SpliceBodyDestination> destination = std::nullopt);

}  // namespace zelk::formats
