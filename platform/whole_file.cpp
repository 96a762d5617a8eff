#include "platform/whole_file.h"

namespace zelk::platform {

std::filesystem::path replacement_temp_path(const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    return temp;
}

}  // namespace zelk::platform
