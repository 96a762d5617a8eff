#include "platform/writable_file.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/sync_observer.h"
#include "platform/win32_support.h"

namespace zelk::platform {
namespace {

using win32::from_slot;

constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// WriteFile, at the offset when one is given, until all of it is written.
tl::expected<void, IoError> write_everything(HANDLE handle, std::span<const std::uint8_t> data,
                                             const std::uint64_t* offset) {
    std::uint64_t position = offset != nullptr ? *offset : 0;
    while (!data.empty()) {
        OVERLAPPED overlapped{};
        overlapped.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        overlapped.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD written = 0;
        const DWORD wanted = static_cast<DWORD>(std::min(data.size(), kMaxTransfer));
        if (!::WriteFile(handle, data.data(), wanted, &written, offset != nullptr ? &overlapped : nullptr))
            return tl::unexpected(win32::last_error());
        if (written == 0) return tl::unexpected(IoError::custom(IoError::Kind::WriteZero, "failed to write whole buffer"));
        data = data.subspan(written);
        position += written;
    }
    return {};
}

}  // namespace

tl::expected<WritableFile, IoError> WritableFile::open(const std::filesystem::path& path, Open mode) {
    // Append-only access makes the system put every write at the end, as O_APPEND does.
    const DWORD access = mode == Open::Append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    const DWORD disposition = mode == Open::Truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    // A pipe or device planted at the name would hold the run at the first write, as a fifo
    // would on Linux; only a disk file is accepted.
    auto opened = win32::open_file(path, access, disposition);
    if (!opened) return tl::unexpected(opened.error());
    WritableFile file(win32::to_slot(opened->release()), path);
    if (::GetFileType(from_slot(file.descriptor_)) != FILE_TYPE_DISK)
        return tl::unexpected(IoError::custom(
            IoError::Kind::InvalidInput, fmt::format("{} is not a regular file", win32::utf8_from_wide(path.native()))));
    return file;
}

IoError WritableFile::named(IoError error) const {
    return error.in(fmt::format("Failed to write {}", win32::utf8_from_wide(path_.native())));
}

WritableFile::WritableFile(WritableFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ != -1) ::CloseHandle(from_slot(descriptor_));
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

WritableFile::~WritableFile() {
    if (descriptor_ != -1) ::CloseHandle(from_slot(descriptor_));
}

tl::expected<void, IoError> WritableFile::write_all(std::span<const std::uint8_t> data) {
    auto written =
        write_everything(from_slot(descriptor_), data, nullptr).map_error([&](IoError error) { return named(std::move(error)); });
    if (written) notify_written(path_);
    return written;
}

tl::expected<void, IoError> WritableFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
    return write_everything(from_slot(descriptor_), data, &offset).map_error([&](IoError error) { return named(std::move(error)); });
}

tl::expected<void, IoError> WritableFile::set_length(std::uint64_t length) {
    return win32::set_end_of_file(from_slot(descriptor_), length).map_error([&](IoError error) { return named(std::move(error)); });
}

tl::expected<void, IoError> WritableFile::sync_data() {
    return win32::flush_to_disk(from_slot(descriptor_)).map_error([&](IoError error) { return named(std::move(error)); });
}

tl::expected<void, IoError> WritableFile::close() {
    return win32::close_slot(descriptor_).map_error([&](IoError error) { return named(std::move(error)); });
}

}  // namespace zelk::platform
