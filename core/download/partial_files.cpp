/*
 * Derives the names of a download's two working files from its destination and renames or removes
 * them. Both lie in the destination's folder, and the functions hold no state, so every caller
 * reaches the same files from the same destination.
 */
#include "core/download/partial_files.h"

#include <fmt/format.h>

#include "base/utf8_path.h"

namespace zelk::core {

std::filesystem::path part_file_path(const std::filesystem::path& destination) {
    std::filesystem::path path = destination;
    path += ".part";
    return path;
}

std::filesystem::path journal_path(const std::filesystem::path& destination) {
    std::filesystem::path path = part_file_path(destination);
    path += ".state";
    return path;
}

CoreResult<void> move_part_into_place(const std::filesystem::path& destination) {
    const std::filesystem::path part = part_file_path(destination);
    std::error_code error;
    std::filesystem::rename(part, destination, error);
    if (error)
        return tl::unexpected(IoError::from_errno(error.value())
                                  .in(fmt::format("Failed to rename {} to {}", utf8_from_path(part),
                                                  utf8_from_path(destination))));
    return {};
}

void cleanup_partial_files(const std::filesystem::path& destination) {
    std::error_code ignored;
    // The journal goes first: a stop between the two removals leaves a partial file without a
    // journal, from which the chunked download resumes nothing.
    std::filesystem::remove(journal_path(destination), ignored);
    std::filesystem::remove(part_file_path(destination), ignored);
}

}  // namespace zelk::core
