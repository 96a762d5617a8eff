#include "platform/temp_dir.h"

#include <cstdlib>

namespace zelk::platform {

std::filesystem::path temp_dir() {
    const char* value = std::getenv("TMPDIR");
    if (value && *value) return value;
    return "/tmp";
}

}  // namespace zelk::platform
