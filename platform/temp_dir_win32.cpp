#include "platform/temp_dir.h"

#include <string>

#include "platform/win32_support.h"

namespace zelk::platform {

// Windows gives every user a temporary folder of their own (under the profile), so no
// folder of ours is needed below it.
tl::expected<std::filesystem::path, IoError> temp_dir() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return tl::unexpected(win32::last_error());
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(length + 1);
    }
}

}  // namespace zelk::platform
