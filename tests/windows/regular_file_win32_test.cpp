// The Win32 reader of small local files: regular files only, opened without waiting, never
// more than their limit, and inside a folder only by a way that stays inside it.
#include <windows.h>

#include <array>
#include <chrono>

#include <gtest/gtest.h>

#include "base/utf8_path.h"
#include "platform/regular_file.h"
#include "support/temp_dir.h"

namespace zelk::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// "설정.ini": the names in error texts are UTF-8 on Windows too.
const std::string kKoreanName = "\xec\x84\xa4\xec\xa0\x95.ini";

// A named pipe with a server end waiting for a client, as a fifo with a reader is on Linux:
// opening it succeeds at once, and the reader must refuse what it opened.
class NamedPipe {
public:
    NamedPipe()
        : name_(L"\\\\.\\pipe\\zelk-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(::GetTickCount64())),
          server_(::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                     nullptr)) {}
    ~NamedPipe() {
        if (server_ != INVALID_HANDLE_VALUE) ::CloseHandle(server_);
    }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool made() const { return server_ != INVALID_HANDLE_VALUE; }
    fs::path path() const { return fs::path(name_); }

private:
    std::wstring name_;
    HANDLE server_;
};

TEST(Win32RegularFile, ReadsOnlyRegularFilesUpToTheirLimitWithoutWaiting) {
    TempDir dir;
    const fs::path korean = dir / path_from_utf8(kKoreanName);
    test::write_file(korean, "0123456789");
    test::write_file(dir / "empty.ini", "");
    fs::create_directory(dir / "folder");
    NamedPipe pipe;
    ASSERT_TRUE(pipe.made()) << ::GetLastError();

    using Result = tl::expected<std::string, std::string>;
    struct Case {
        fs::path path;
        std::uint64_t limit;
        Result expected;
        IoError::Kind kind;
    };
    const std::string korean_text = utf8_from_path(korean);
    const std::vector<Case> cases{
        {korean, 10, "0123456789", {}},
        {korean, 9, tl::unexpected(korean_text + " is 10 bytes; the limit is 9"), IoError::Kind::InvalidData},
        {dir / "empty.ini", 0, "", {}},
        {"NUL", 10, tl::unexpected(std::string("NUL is not a regular file")), IoError::Kind::InvalidInput},
        {pipe.path(), 10, tl::unexpected(utf8_from_path(pipe.path()) + " is not a regular file"),
         IoError::Kind::InvalidInput},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const auto read = read_bounded_file(c.path, c.limit);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "waited on " << c.path;
        EXPECT_EQ(read.map_error([](const IoError& error) { return error.to_string(); }), c.expected) << c.path;
        if (!read) {
            EXPECT_EQ(read.error().kind(), c.kind) << c.path;
        }
    }
    // A folder and a missing file fail as the system reports them, by kind on both systems.
    EXPECT_EQ(read_bounded_file(dir / "folder", 10).error().kind(), IoError::Kind::IsADirectory);
    EXPECT_EQ(read_bounded_file(dir / "missing.ini", 10).error().kind(), IoError::Kind::NotFound);
}

TEST(Win32RegularFile, AFileThatGrowsPastItsLimitWhileReadIsRefused) {
    TempDir dir;
    const fs::path path = dir / "growing.ini";
    test::write_file(path, "0123456789");
    auto file = RegularFile::open(path);
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(file->size(), 10u);
    // Another writer appends once it was opened: the size it had then is not trusted.
    {
        HANDLE writer = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE) << ::GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(writer, "abcdef", 6, &written, nullptr));
        ::CloseHandle(writer);
    }
    const auto capped = file->read_all(12);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind(), IoError::Kind::InvalidData);
    EXPECT_EQ(capped.error().to_string(), utf8_from_path(path) + " grew past the limit of 12 bytes while it was read");
    // Within the limit, what is there now is read; reads past the end give nothing.
    EXPECT_EQ(file->read_all(16).value(), "0123456789abcdef");
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_EQ(file->read_some_at(14, buffer).value(), 2u);
    EXPECT_EQ(file->read_some_at(100, buffer).value(), 0u);
}

// The answers of open_beneath inside `folder`: the file's content, or the refusal.
using Opened = tl::expected<std::string, BeneathRefusal>;

Opened opened(const fs::path& folder, const fs::path& relative) {
    auto file = RegularFile::open_beneath(folder, relative);
    if (!file) return tl::unexpected(file.error());
    auto content = file->read_all(64);
    return content ? *content : "unreadable: " + content.error().to_string();
}

TEST(Win32RegularFile, OpensBeneathAFolderRefusingEveryWayOut) {
    TempDir dir;
    const fs::path scope = dir / "scope";
    fs::create_directories(scope / "sub");
    test::write_file(scope / "a.txt", "inside");
    test::write_file(scope / "sub" / path_from_utf8(kKoreanName), "korean");
    test::write_file(dir / "outside.txt", "outside");
    NamedPipe pipe;
    ASSERT_TRUE(pipe.made());

    const std::vector<std::pair<fs::path, Opened>> cases{
        {"a.txt", "inside"},
        {fs::path("sub") / path_from_utf8(kKoreanName), "korean"},
        {"sub/../a.txt", "inside"},
        {"sub\\..\\a.txt", "inside"},
        {"./a.txt", "inside"},
        {"../outside.txt", tl::unexpected(BeneathRefusal::Outside)},
        {"sub/../../outside.txt", tl::unexpected(BeneathRefusal::Outside)},
        {dir / "outside.txt", tl::unexpected(BeneathRefusal::Outside)},
        {"\\outside.txt", tl::unexpected(BeneathRefusal::Outside)},
        {"C:outside.txt", tl::unexpected(BeneathRefusal::Outside)},
        {pipe.path(), tl::unexpected(BeneathRefusal::Outside)},
        {"missing.txt", tl::unexpected(BeneathRefusal::Missing)},
        {"a.txt/b.txt", tl::unexpected(BeneathRefusal::Missing)},
        {"sub", tl::unexpected(BeneathRefusal::NotAFile)},
        {".", tl::unexpected(BeneathRefusal::NotAFile)},
        {"", tl::unexpected(BeneathRefusal::NotAFile)},
        {"sub/..", tl::unexpected(BeneathRefusal::NotAFile)},
    };
    for (const auto& [relative, expected] : cases) EXPECT_EQ(opened(scope, relative), expected) << relative;
}

}  // namespace
}  // namespace zelk::platform
