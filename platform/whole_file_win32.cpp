#include "platform/whole_file.h"

#include <span>

#include "base/result.h"
#include "platform/positioned_file.h"
#include "platform/win32_support.h"
#include "platform/writable_file.h"

namespace zelk::platform {
namespace {

tl::expected<void, IoError> write_synced(const std::filesystem::path& path, std::string_view content) {
    auto file = ZELK_TRY(WritableFile::open(path, WritableFile::Open::Truncate));
    ZELK_TRY_VOID(file.write_all(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())));
    ZELK_TRY_VOID(file.sync_data());
    return file.close();
}

// ReplaceFileW keeps the replaced file's attributes and security, as a rewrite in place
// would; a target that is not there yet is given the new file's name by a rename written
// through to the disk.
tl::expected<void, IoError> put_in_place(const std::filesystem::path& temp, const std::filesystem::path& path) {
    // Never a folder in the file's place (Wine's ReplaceFileW would put the file there and
    // lose the folder's content); the same failure as a rename over a folder on Linux.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return tl::unexpected(IoError::from_system(IoError::Kind::IsADirectory, ERROR_ACCESS_DENIED,
                                                   win32::error_from_code(ERROR_ACCESS_DENIED).message()));
    if (::ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return {};
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return tl::unexpected(win32::error_from_code(code));
    return rename_path(temp, path);
}

}  // namespace

tl::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
    auto file = ZELK_TRY(PositionedFile::open_read(path));
    std::string content;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const std::size_t count = ZELK_TRY(file.read_some_at(content.size(), buffer));
        if (count == 0) break;
        content.append(reinterpret_cast<const char*>(buffer), count);
    }
    return content;
}

tl::expected<void, IoError> replace_whole_file(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path temp = replacement_temp_path(path);
    auto replaced = write_synced(temp, content).and_then([&] { return put_in_place(temp, path); });
    // Whatever was written is incomplete or was not put in place; DeleteFileW never
    // removes a folder in its place.
    if (!replaced) ::DeleteFileW(temp.c_str());
    return replaced;
}

}  // namespace zelk::platform
