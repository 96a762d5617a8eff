#include "platform/file_identity.h"

#include "platform/win32_support.h"

namespace zelk::platform {

tl::expected<std::optional<FileIdentity>, IoError> file_identity(const std::filesystem::path& path) {
    // No access asked, so no other program's sharing (a running program's image among
    // them) refuses the open; backup semantics let a folder be opened too.
    auto opened = win32::open_file(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!opened) {
        if (opened.error().kind() == IoError::Kind::NotFound) return std::nullopt;
        return tl::unexpected(opened.error());
    }
    auto identity = win32::identity_of(opened->get());
    if (!identity) return tl::unexpected(win32::last_error());
    return *identity;
}

}  // namespace zelk::platform
