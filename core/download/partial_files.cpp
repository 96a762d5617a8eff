/*
 * Names the two side files of a download and removes them.
 */
#include "core/download/partial_files.h"

namespace zelk::core {

std::filesystem::path part_file_path(const std::filesystem::path& destination) {
    std::filesystem::path path = destination;
    // += appends to the name itself, where /= would make a child path.
    path += ".part";
    return path;
}

std::filesystem::path journal_path(const std::filesystem::path& destination) {
    std::filesystem::path path = part_file_path(destination);
    path += ".state";
    return path;
}

void cleanup_partial_files(const std::filesystem::path& destination) {
    std::error_code ignored;
    // Journal first, so a cleanup cut short between the two cannot leave it listing bytes that are
    // gone.
    std::filesystem::remove(journal_path(destination), ignored);
    std::filesystem::remove(part_file_path(destination), ignored);
}

}  // namespace zelk::core
