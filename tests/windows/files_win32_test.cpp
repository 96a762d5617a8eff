// The Win32 files: sharing, replacement, lengths, the errors the system gives, and names
// outside the ANSI code page.
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8_path.h"
#include "platform/file_identity.h"
#include "platform/positioned_file.h"
#include "platform/whole_file.h"
#include "platform/win32_support.h"
#include "platform/writable_file.h"
#include "platform/write_probe.h"
#include "support/temp_dir.h"

namespace zelk::platform {
namespace {

using test::TempDir;

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_at(const PositionedFile& file, std::uint64_t position, std::size_t length) {
    std::string out(length, '\0');
    EXPECT_TRUE(file.read_exact_at(position, std::span(reinterpret_cast<std::uint8_t*>(out.data()), length)));
    return out;
}

TEST(Win32Files, PositionedReadsAndWritesLengthsAndCreation) {
    TempDir dir;
    const auto path = dir / "data.grf";
    auto file = PositionedFile::create_new(path);
    ASSERT_TRUE(file) << file.error().to_string();
    ASSERT_TRUE(file->write_all_at(10, bytes("world")));
    ASSERT_TRUE(file->write_all_at(0, bytes("hello")));
    EXPECT_EQ(file->size().value(), 15u);
    EXPECT_EQ(text_at(*file, 0, 5), "hello");
    EXPECT_EQ(text_at(*file, 10, 5), "world");

    std::array<std::uint8_t, 8> past{};
    EXPECT_EQ(file->read_some_at(15, past).value(), 0u);
    EXPECT_EQ(file->read_exact_at(12, past).error().kind(), IoError::Kind::UnexpectedEof);

    ASSERT_TRUE(file->set_length(7));
    EXPECT_EQ(file->size().value(), 7u);
    ASSERT_TRUE(file->set_length(1u << 20));
    EXPECT_EQ(file->size().value(), 1u << 20);
    ASSERT_TRUE(file->sync_to_disk());
    ASSERT_TRUE(file->close());

    auto again = PositionedFile::create_new(path);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), IoError::Kind::AlreadyExists);
}

// A device name opens a device (a serial port's reads wait for ever): every way of opening
// an archive, a patch or a client file refuses it at once, before reading or writing.
// (Creating one anew fails already, as the device is there.)
TEST(Win32Files, DevicesAreRefusedAsFilesAtOnce) {
    TempDir dir;
    for (const std::filesystem::path& device :
         {std::filesystem::path("NUL"), dir / "AUX.thor", dir / "com1.grf"}) {
        const std::string text = utf8_from_path(device) + " is not a regular file";
        const tl::expected<PositionedFile, IoError> opened[] = {PositionedFile::open_read(device),
                                                               PositionedFile::open_read_write(device),
                                                               PositionedFile::create_truncated(device)};
        for (const auto& file : opened) {
            ASSERT_FALSE(file) << utf8_from_path(device);
            EXPECT_EQ(file.error().kind(), IoError::Kind::InvalidInput);
            EXPECT_EQ(file.error().to_string(), text);
        }
        EXPECT_FALSE(PositionedFile::create_new(device));
        auto whole = read_whole_file(device);
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().to_string(), text);
    }
}

TEST(Win32Files, CopyFromMovesTheBytesBetweenFiles) {
    TempDir dir;
    std::string content(3 << 20, '\0');
    for (std::size_t index = 0; index < content.size(); ++index) content[index] = static_cast<char>(index * 31 % 251);
    test::write_file(dir / "source", content);
    auto source = PositionedFile::open_read(dir / "source");
    auto target = PositionedFile::create_truncated(dir / "target");
    ASSERT_TRUE(source && target);
    ASSERT_TRUE(target->copy_from(*source, 5, 100, content.size() - 5));
    EXPECT_EQ(target->size().value(), 100 + content.size() - 5);
    EXPECT_EQ(text_at(*target, 100, content.size() - 5), content.substr(5));
}

// Every file of ours is opened with all sharing, so the game client, an archive editor or
// a second handle of ours may read and write it meanwhile.
TEST(Win32Files, FilesOpenedByUsShareReadingAndWriting) {
    TempDir dir;
    test::write_file(dir / "data.grf", "abcdef");
    auto first = PositionedFile::open_read_write(dir / "data.grf");
    ASSERT_TRUE(first);
    auto second = PositionedFile::open_read_write(dir / "data.grf");
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_TRUE(probe_write_access(dir / "data.grf"));
    ASSERT_TRUE(second->write_all_at(0, bytes("X")));
    EXPECT_EQ(text_at(*first, 0, 2), "Xb");
}

// A program that denies write sharing (as the game client does with its archives) makes
// the write probe answer Locked with the system's sharing violation.
TEST(Win32Files, AFileHeldWithoutWriteSharingIsLocked) {
    TempDir dir;
    const auto path = dir / "data.grf";
    test::write_file(path, "grf");
    HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto probe = probe_write_access(path);
    ::CloseHandle(held);
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().reason, WriteRefusal::Reason::Locked);
    EXPECT_EQ(probe.error().error.os_code(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(probe_write_access(path));

    auto missing = probe_write_access(dir / "absent" / "data.grf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().reason, WriteRefusal::Reason::Failed);
    EXPECT_EQ(missing.error().error.kind(), IoError::Kind::NotFound);
}

TEST(Win32Files, ErrorsCarryTheWin32CodeAndTheSystemText) {
    TempDir dir;
    auto missing = PositionedFile::open_read(dir / "absent" / "data.grf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), IoError::Kind::NotFound);
    EXPECT_EQ(missing.error().os_code(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(missing.error().message().empty());
    EXPECT_NE(missing.error().to_string().find("(os error 3)"), std::string::npos) << missing.error().to_string();

    EXPECT_EQ(path_exists(dir / "absent" / "x").value(), false);
    EXPECT_EQ(path_exists(dir.path()).value(), true);
    EXPECT_EQ(delete_file(dir / "absent.txt").error().kind(), IoError::Kind::NotFound);
    EXPECT_EQ(reported_size(dir / "absent.txt"), std::nullopt);
}

TEST(Win32Files, WholeFilesAreReplacedAndAppendsGoToTheEnd) {
    TempDir dir;
    const auto path = dir / "config.yml";
    ASSERT_TRUE(replace_whole_file(path, "first"));
    ASSERT_TRUE(replace_whole_file(path, "second, longer"));
    EXPECT_EQ(read_whole_file(path).value(), "second, longer");
    EXPECT_EQ(test::work_files_of(path), std::vector<std::string>{});
    // A folder at the name is neither replaced nor emptied, and no work file stays.
    std::filesystem::create_directory(dir / "folder.yml");
    test::write_file(dir / "folder.yml" / "inside", "kept");
    const auto over_folder = replace_whole_file(dir / "folder.yml", "text");
    ASSERT_FALSE(over_folder);
    EXPECT_EQ(over_folder.error().kind(), IoError::Kind::IsADirectory);
    EXPECT_EQ(read_whole_file(dir / "folder.yml" / "inside").value(), "kept");
    EXPECT_EQ(test::work_files_of(dir / "folder.yml"), std::vector<std::string>{});
    EXPECT_EQ(read_whole_file(dir / "absent").error().kind(), IoError::Kind::NotFound);

    {
        auto log = WritableFile::open(dir / "applied.log", WritableFile::Open::Append);
        ASSERT_TRUE(log);
        ASSERT_TRUE(log->write_all(bytes("one\n")));
        ASSERT_TRUE(log->sync_data());
    }
    auto log = WritableFile::open(dir / "applied.log", WritableFile::Open::Append);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->write_all(bytes("two\n")));
    ASSERT_TRUE(log->close());
    EXPECT_EQ(read_whole_file(dir / "applied.log").value(), "one\ntwo\n");

    auto part = WritableFile::open(dir / "part", WritableFile::Open::Keep);
    ASSERT_TRUE(part);
    ASSERT_TRUE(part->write_at(4, bytes("tail")));
    ASSERT_TRUE(part->write_at(0, bytes("head")));
    ASSERT_TRUE(part->set_length(6));
    ASSERT_TRUE(part->close());
    EXPECT_EQ(read_whole_file(dir / "part").value(), "headta");
}

// A UTF-8 name reaches the disk as itself: the system lists it with the same letters.
TEST(Win32Files, Utf8NamesOutsideTheCodePageReachTheDisk) {
    TempDir dir;
    const std::string folder_name = "\xed\x95\x9c\xea\xb8\x80 \xc3\xa9t\xc3\xa9";  // "한글 été"
    const std::string file_name = "\xeb\x8d\xb0\xec\x9d\xb4\xed\x84\xb0.grf";     // "데이터.grf"
    const auto folder = dir.path() / path_from_utf8(folder_name);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_TRUE(replace_whole_file(folder / path_from_utf8(file_name), "grf"));

    const std::wstring wide_file = L"\uB370\uC774\uD130.grf";
    EXPECT_EQ(folder.filename().wstring(), L"\uD55C\uAE00 \u00E9t\u00E9");
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().wstring(), wide_file);
        listed.push_back(utf8_from_path(entry.path().filename()));
    }
    EXPECT_EQ(listed, std::vector<std::string>{file_name});
    EXPECT_EQ(read_whole_file(folder / path_from_utf8(file_name)).value(), "grf");
    EXPECT_EQ(reported_size(folder / path_from_utf8(file_name)), 3u);
}

// A surrogate without its pair is in no UTF-8 text and no Unicode name: it becomes U+FFFD
// both ways, where the standard library's conversion would throw or keep it.
TEST(Win32Files, UnpairedSurrogatesBecomeTheReplacementCharacter) {
    const std::string replacement = "\xef\xbf\xbd";
    const struct {
        std::wstring wide;
        std::string utf8;
    } from_wide[] = {
        {L"a\xD800" L"b", "a" + replacement + "b"},
        {L"a\xDC00", "a" + replacement},
        {L"\xDC00\xD800", replacement + replacement},
        {L"\xD83D\xDE00", "\xf0\x9f\x98\x80"},  // a pair stays one character
    };
    for (const auto& c : from_wide) EXPECT_EQ(utf8_from_path(std::filesystem::path(c.wide)), c.utf8);

    const struct {
        std::string utf8;
        std::wstring wide;
    } from_utf8[] = {
        {"a\xed\xa0\x80" "b", L"a\xFFFD\xFFFD\xFFFD" L"b"},  // each byte of a surrogate's form
        {"\xed\xbf\xbf", L"\xFFFD\xFFFD\xFFFD"},
        {"\xed\x9f\xbf", L"\xD7FF"},                       // the last character before them
        {"\xf0\x9f\x98\x80", L"\xD83D\xDE00"},
    };
    for (const auto& c : from_utf8) EXPECT_EQ(path_from_utf8(c.utf8).native(), c.wide) << c.utf8;
}

TEST(Win32Files, LongPathsGetTheVerbatimPrefix) {
    const std::wstring long_name(300, L'a');
    const std::wstring at_limit(MAX_PATH - 12 - 3, L'b');  // "C:\" and it: CreateDirectoryW's limit
    const std::wstring current = std::filesystem::current_path().native();
    const struct {
        std::wstring given;
        std::wstring expected;
    } cases[] = {
        {L"C:\\game\\data.grf", L"C:\\game\\data.grf"},
        {L"C:\\" + at_limit.substr(1), L"C:\\" + at_limit.substr(1)},
        {L"C:\\" + at_limit, L"\\\\?\\C:\\" + at_limit},
        {L"C:\\game\\" + long_name, L"\\\\?\\C:\\game\\" + long_name},
        // Slashes, "." and ".." are the system's to read without the prefix, not with it.
        {L"C:/game/./x/../" + long_name + L"/f.txt", L"\\\\?\\C:\\game\\" + long_name + L"\\f.txt"},
        {L"\\\\server\\share\\" + long_name, L"\\\\?\\UNC\\server\\share\\" + long_name},
        {L"\\\\?\\C:\\game\\" + long_name, L"\\\\?\\C:\\game\\" + long_name},
        {L"data.grf", L"data.grf"},
        {long_name, L"\\\\?\\" + current + L"\\" + long_name},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32::system_path(std::filesystem::path(c.given)), c.expected) << c.given.size();
}

// Past MAX_PATH: folders made, a file written, renamed, known by identity and deleted.
TEST(Win32Files, FilesPastMaxPathAndTheirIdentity) {
    TempDir dir;
    const std::filesystem::path folder = dir / std::wstring(120, L'f') / std::wstring(120, L'g');
    const auto path = folder / "data.grf";
    ASSERT_GT(path.native().size(), std::size_t{MAX_PATH});
    const auto made = create_folders(folder);
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_TRUE(create_folders(folder));
    {
        auto file = PositionedFile::create_truncated(path);
        ASSERT_TRUE(file) << file.error().to_string();
        ASSERT_TRUE(file->write_all_at(0, bytes("grf")));
        ASSERT_TRUE(file->close());
    }
    const auto identity = file_identity(path).value();
    ASSERT_TRUE(identity);
    // Another name in other letter case is the same file; after a rename only the new name is.
    EXPECT_EQ(file_identity(folder / "DATA.GRF").value(), identity);
    ASSERT_TRUE(rename_path(path, folder / "moved.grf"));
    EXPECT_EQ(file_identity(folder / "moved.grf").value(), identity);
    EXPECT_EQ(file_identity(path).value(), std::nullopt);
    EXPECT_EQ(file_identity(folder / "absent" / "x").value(), std::nullopt);
    ASSERT_TRUE(PositionedFile::create_new(path));
    EXPECT_NE(file_identity(path).value(), identity);
    EXPECT_EQ(reported_size(folder / "moved.grf"), 3u);
    ASSERT_TRUE(delete_file(folder / "moved.grf"));
    EXPECT_EQ(path_exists(folder / "moved.grf").value(), false);
    // A file where a folder should go.
    EXPECT_FALSE(create_folders(path / "inner"));
}

}  // namespace
}  // namespace zelk::platform
