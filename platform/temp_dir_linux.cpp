#include "platform/temp_dir.h"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "platform/private_folder.h"

namespace zelk::platform {

tl::expected<std::filesystem::path, IoError> temp_dir() {
    const char* value = std::getenv("TMPDIR");
    if (value && *value) return std::filesystem::path(value);
    // /tmp is shared by every user of the machine: a folder of our own below it keeps one
    // user's files, and their folder names, out of another's way.
    std::filesystem::path folder = std::filesystem::path("/tmp") / fmt::format("zelk-{}", ::geteuid());
    auto ready = prepare_private_folder(folder, "temporary folder");
    if (!ready) return tl::unexpected(ready.error());
    return folder;
}

}  // namespace zelk::platform
