#include "platform/whole_file.h"

#include <span>

#include "platform/work_file.h"

namespace zelk::platform {

// The same on both systems: the work file is where each system's rules live.
tl::expected<void, IoError> replace_whole_file(const std::filesystem::path& path, std::string_view content) {
    auto work = WorkFile::create(path);
    if (!work) return tl::unexpected(work.error());
    if (auto written = work->append(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        !written)
        return written;
    return work->commit();
}

}  // namespace zelk::platform
