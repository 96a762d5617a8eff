#include "ui/patch_file_copy.h"

#include "base/result.h"
#include "platform/positioned_file.h"
#include "platform/work_file.h"

namespace zelk::ui {

tl::expected<void, IoError> copy_patch_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    // Same device and inode; a missing target is simply another file.
    std::error_code error;
    if (std::filesystem::equivalent(source, target, error) && !error) return {};

    auto from = ZELK_TRY(platform::PositionedFile::open_read(source));
    auto work = ZELK_TRY(platform::WorkFile::create(target));
    const std::uint64_t length = ZELK_TRY(from.size());
    ZELK_TRY_VOID(work.append_copy(from, 0, length));
    return work.commit();
}

}  // namespace zelk::ui
