#include "platform/exe_path.h"

#include <string>

#include "platform/win32_support.h"

namespace zelk::platform {

tl::expected<std::filesystem::path, IoError> system_exe_path() {
    // The buffer grows until the whole path fits: long paths exceed MAX_PATH.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return tl::unexpected(win32::last_error());
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace zelk::platform
