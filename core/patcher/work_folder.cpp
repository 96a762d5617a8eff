/*
 * Prepares the private work folder under the temporary directory and, inside it, one download
 * folder per game folder. The download folder's name comes from a hash of the game folder's
 * resolved path, so the same installation finds its downloads again and different ones stay apart.
 */
#include "core/patcher/work_folder.h"

#include <fmt/format.h>

#include "base/hash.h"
#include "base/result.h"
#include "base/utf8_path.h"
#include "platform/private_folder.h"
#include "platform/temp_dir.h"

namespace zelk::core {

CoreResult<void> prepare_private_folder(const std::filesystem::path& folder) {
    ZELK_TRY_VOID(platform::prepare_private_folder(folder, "work folder"));
    return {};
}

CoreResult<std::filesystem::path> prepare_work_folder() {
    std::filesystem::path folder = ZELK_TRY(platform::temp_dir()) / "zelk_patcher";
    ZELK_TRY_VOID(prepare_private_folder(folder));
    return folder;
}

CoreResult<std::filesystem::path> prepare_download_folder(const std::filesystem::path& work_folder,
                                                          const std::filesystem::path& game_folder) {
    constexpr std::size_t kNameDigits = 16;
    std::error_code error;
    // Resolving links and ".." gives one folder the same name however it is written. canonical
    // fails for a folder that does not exist, and for an empty path, hence the ".".
    const std::filesystem::path canonical = std::filesystem::canonical(game_folder.empty() ? "." : game_folder, error);
    if (error)
        return tl::unexpected(IoError::from_errno(error.value())
                                  .in(fmt::format("Failed to resolve the game folder {}", utf8_from_path(game_folder))));
    const std::string text = utf8_from_path(canonical);
    const std::string digest = sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // Sixteen hex digits keep 64 bits of the digest, which makes a short name that is valid as a
    // single path component.
    std::filesystem::path folder = work_folder / digest.substr(0, kNameDigits);
    ZELK_TRY_VOID(platform::prepare_private_folder(folder, "download folder"));
    return folder;
}

}  // namespace zelk::core
