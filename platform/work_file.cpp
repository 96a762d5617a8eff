#include "platform/work_file.h"

#include <utility>

#include <fmt/format.h>

#include "base/utf8_path.h"

// What both systems' work files do alike: writing at the end, and naming the file and the
// step in every error.
namespace zelk::platform {

bool is_work_file_suffix(std::string_view rest) {
    if (!rest.starts_with(work_file_marker) || rest.size() != work_file_marker.size() + work_file_unique_length)
        return false;
    for (char c : rest.substr(work_file_marker.size()))
        if (work_file_letters.find(c) == std::string_view::npos) return false;
    return true;
}

bool is_work_file_name(std::string_view name) {
    const std::size_t marker = name.rfind(work_file_marker);
    return marker != std::string_view::npos && marker > 0 && is_work_file_suffix(name.substr(marker));
}

WorkFile::WorkFile(WorkFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      end_(other.end_),
      owned_(std::exchange(other.owned_, false)) {}

WorkFile& WorkFile::operator=(WorkFile&& other) noexcept {
    if (this != &other) {
        if (owned_) remove_own_name();
        target_ = std::move(other.target_);
        path_ = std::move(other.path_);
        file_ = std::move(other.file_);
        end_ = other.end_;
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

// Removed while still locked, so no cleaner can mistake it for a leftover meanwhile.
WorkFile::~WorkFile() {
    if (owned_) remove_own_name();
}

IoError WorkFile::described(const IoError& error, std::string_view step) const {
    return error.in(fmt::format("{} {}", step, utf8_from_path(path_)));
}

tl::expected<void, IoError> WorkFile::append(std::span<const std::uint8_t> data) {
    if (auto written = file_.write_all_at(end_, data); !written) return tl::unexpected(described(written.error(), "Failed to write"));
    end_ += data.size();
    return {};
}

tl::expected<void, IoError> WorkFile::append_copy(const PositionedFile& source, std::uint64_t source_position,
                                                  std::uint64_t length) {
    if (auto copied = file_.copy_from(source, source_position, end_, length); !copied)
        return tl::unexpected(described(copied.error(), "Failed to write"));
    end_ += length;
    return {};
}

}  // namespace zelk::platform
