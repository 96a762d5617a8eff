#include "platform/regular_file.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/win32_support.h"

namespace zelk::platform {
namespace {

using win32::from_slot;
using win32::to_slot;

// Opens for reading without following a final reparse point (a link): the caller asks
// what it opened. Devices and pipes are told apart by the handle's file type.
tl::expected<win32::Handle, IoError> open_for_reading(const std::filesystem::path& path, bool follow_links) {
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return win32::open_file(path, GENERIC_READ, OPEN_EXISTING, flags);
}

// A disk file that is not a folder nor a link, with its size.
tl::expected<std::uint64_t, IoError> regular_size(HANDLE file, const std::filesystem::path& path) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return tl::unexpected(win32::not_a_regular_file(path));
    return std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
}

}  // namespace

tl::expected<RegularFile, IoError> RegularFile::open(const std::filesystem::path& path) {
    auto file = open_for_reading(path, true);
    if (!file) return tl::unexpected(std::move(file.error()));
    auto size = regular_size(file->get(), path);
    if (!size) return tl::unexpected(std::move(size.error()));
    return RegularFile(to_slot(file->release()), *size, path);
}

// Windows has no opening beneath a folder, so the path is walked here: no absolute path,
// no ".." above the folder, and no component on the way that is a link (a reparse point),
// which could lead anywhere; the file itself is opened without following one.
tl::expected<RegularFile, BeneathRefusal> RegularFile::open_beneath(const std::filesystem::path& folder,
                                                                    const std::filesystem::path& relative) {
    return open_beneath_by_components(folder, relative);
}

tl::expected<RegularFile, BeneathRefusal> RegularFile::open_beneath_by_components(
    const std::filesystem::path& folder, const std::filesystem::path& relative) {
    if (relative.has_root_name() || relative.has_root_directory()) return tl::unexpected(BeneathRefusal::Outside);
    std::vector<std::filesystem::path> walked;
    for (const auto& component : relative) {
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (walked.empty()) return tl::unexpected(BeneathRefusal::Outside);
            walked.pop_back();
            continue;
        }
        walked.push_back(component);
    }
    if (walked.empty()) return tl::unexpected(BeneathRefusal::NotAFile);
    std::filesystem::path path = folder;
    for (std::size_t index = 0; index < walked.size(); ++index) {
        path /= walked[index];
        const DWORD attributes = ::GetFileAttributesW(win32::system_path(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return tl::unexpected(BeneathRefusal::Missing);
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return tl::unexpected(BeneathRefusal::Outside);
        const bool last = index + 1 == walked.size();
        if (!last && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return tl::unexpected(BeneathRefusal::Missing);
        // Opening a folder as a file fails like a missing one would: told apart here.
        if (last && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return tl::unexpected(BeneathRefusal::NotAFile);
    }
    auto file = open_for_reading(path, false);
    if (!file) return tl::unexpected(BeneathRefusal::Missing);
    auto size = regular_size(file->get(), path);
    if (!size) return tl::unexpected(BeneathRefusal::NotAFile);
    return RegularFile(to_slot(file->release()), *size, path);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ != -1) ::CloseHandle(from_slot(descriptor_));
        descriptor_ = std::exchange(other.descriptor_, -1);
        size_ = other.size_;
        path_ = std::move(other.path_);
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (descriptor_ != -1) ::CloseHandle(from_slot(descriptor_));
}

tl::expected<std::size_t, IoError> RegularFile::read_some_at(std::uint64_t position,
                                                           std::span<std::uint8_t> buffer) const {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::size_t{1} << 30));
    if (!::ReadFile(from_slot(descriptor_), buffer.data(), wanted, &got, &overlapped)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_HANDLE_EOF) return 0;
        return tl::unexpected(win32::error_from_code(code));
    }
    return static_cast<std::size_t>(got);
}

}  // namespace zelk::platform
