/*
 * Checks three things that serving local files rests on: which paths may be opened, which bytes a
 * range header asks for, and which media type a name gets. The path tests build real folders,
 * links and a pipe under a temporary directory, then send encoded paths through open_local_file
 * and compare the content or the refusal. One of them replaces the name after the open, so the
 * handle and not the name must decide what is read. The range and media type tests are plain lists
 * of input and answer and touch no disk.
 */
#include "ui/local_file_scope.h"

#include <gtest/gtest.h>

#include <cctype>
#include <span>

#include <sys/stat.h>

#include <fmt/format.h>

#include "support/temp_dir.h"
#include "ui/byte_range.h"
#include "ui/media_type.h"

namespace zelk::ui {
namespace {

namespace fs = std::filesystem;

// Percent-encodes a path byte by byte, keeping only letters, digits, '-', '_' and '.', so slashes
// are escaped too: "/a b" becomes "%2Fa%20b". The bytes are taken as unsigned char because
// std::isalnum is undefined for negative values, which a plain char can hold in a non-ASCII name.
std::string encoded(const fs::path& path) {
    std::string out;
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// What open_local_file answers: the content of the file it opened, or its refusal.
tl::expected<std::string, LocalFileRefusal> served(const fs::path& resources, const std::string& encoded_path) {
    auto local = open_local_file(resources, encoded_path);
    if (!local) return tl::unexpected(local.error());
    auto content = local->file.read_all(1024);
    // A failed read comes back as content and not as a refusal, so it equals none of the expected
    // values and its text shows up in the failed comparison.
    if (!content) return "unreadable: " + content.error().to_string();
    return *content;
}

TEST(LocalFileScopeTest, ServesRegularFilesUnderTheResourceFolderAndItsAssetsOnly) {
    test::TempDir world;
    const fs::path resources = world / "patcher";
    const fs::path elsewhere = world / "elsewhere";
    fs::create_directories(resources / "images");
    fs::create_directories(elsewhere / "media");
    test::write_file(resources / "images" / "logo name.png", "png");
    test::write_file(resources / "config.yml", "yml");
    test::write_file(elsewhere / "secret.txt", "secret");
    test::write_file(elsewhere / "media" / "bgm.mp3", "mp3");
    fs::create_symlink(elsewhere / "media", resources / "assets");  // assets may live elsewhere
    fs::create_symlink(elsewhere / "secret.txt", resources / "images" / "leak.txt");
    // Links that stay inside are followed; a relative one that climbs out is not, nor an
    // absolute one, wherever it points.
    fs::create_symlink("logo name.png", resources / "images" / "alias.png");
    // Seen from images, "../.." leads through patcher to the temporary folder, so the link names a
    // file that exists. A refusal therefore cannot be mistaken for a missing target.
    fs::create_symlink("../../elsewhere/secret.txt", resources / "images" / "climb.txt");
    fs::create_symlink(resources / "config.yml", resources / "images" / "absolute.yml");
    fs::create_symlink(elsewhere, resources / "images" / "away");
    // Opening a pipe for reading blocks until a writer comes, so code that opened it in the
    // ordinary blocking way would hang here.
    ASSERT_EQ(::mkfifo((resources / "images" / "pipe.png").c_str(), 0600), 0);

    struct Case {
        std::string encoded_path;
        tl::expected<std::string, LocalFileRefusal> expected;
    };
    const auto outside = tl::unexpected(LocalFileRefusal::OutsideScope);
    // Outside paths that do not exist expect OutsideScope and not Missing, so the answer does not
    // tell what exists out there. "assets/../secret.txt" is the subtle one: as text it is
    // patcher/secret.txt, which does not exist, but followed through the assets link it is
    // elsewhere/secret.txt. One path is passed unencoded to show that plain slashes and spaces are
    // accepted as well.
    const std::vector<Case> cases{
        {encoded(resources / "images" / "logo name.png"), "png"},
        {encoded(resources / "config.yml"), "yml"},
        {encoded(resources / "assets" / "bgm.mp3"), "mp3"},
        {encoded(fs::canonical(resources / "assets") / "bgm.mp3"), "mp3"},
        {(resources / "images" / "logo name.png").string(), "png"},
        {encoded(resources / "images" / ".." / "config.yml"), "yml"},
        {encoded(resources / "." / "images" / "alias.png"), "png"},
        {encoded(resources / "images" / ".." / ".." / "elsewhere" / "secret.txt"), outside},
        {encoded(resources / "images" / "leak.txt"), outside},
        {encoded(resources / "images" / "climb.txt"), outside},
        {encoded(resources / "images" / "absolute.yml"), outside},
        {encoded(resources / "images" / "away" / "secret.txt"), outside},
        {encoded(resources / "images" / "away" / "missing.txt"), outside},
        {encoded(resources / "assets" / ".." / "secret.txt"), outside},
        {encoded(elsewhere / "secret.txt"), outside},
        {encoded(elsewhere / "missing.txt"), outside},
        {encoded("/etc/passwd"), outside},
        {encoded(resources / "missing.png"), tl::unexpected(LocalFileRefusal::Missing)},
        {encoded(resources / "images"), tl::unexpected(LocalFileRefusal::NotAFile)},
        {encoded(resources / "assets"), tl::unexpected(LocalFileRefusal::NotAFile)},
        {encoded(resources / "images" / "pipe.png"), tl::unexpected(LocalFileRefusal::NotAFile)},
        {"images%2Flogo%20name.png", tl::unexpected(LocalFileRefusal::BadRequest)},
        {encoded(resources / "config.yml") + "%00.png", tl::unexpected(LocalFileRefusal::BadRequest)},
        {encoded(resources / "config.yml") + "%2", tl::unexpected(LocalFileRefusal::BadRequest)},
        {encoded(resources / "config.yml") + "%zz", tl::unexpected(LocalFileRefusal::BadRequest)},
    };
    for (const auto& c : cases) EXPECT_EQ(served(resources, c.encoded_path), c.expected) << c.encoded_path;
}

TEST(LocalFileScopeTest, ServesTheFileItOpenedWhateverHappensToItsNameAfterwards) {
    test::TempDir world;
    const fs::path resources = world / "patcher";
    fs::create_directories(resources / "assets");
    test::write_file(world / "secret.txt", "secret");
    test::write_file(resources / "assets" / "clip.mp3", "inside");

    auto local = open_local_file(resources, encoded(resources / "assets" / "clip.mp3"));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->asked, resources / "assets" / "clip.mp3");
    // On POSIX an open file outlives its name, so the handle in local still reaches the old
    // content after the removal and the new link.
    fs::remove(resources / "assets" / "clip.mp3");
    fs::create_symlink(world / "secret.txt", resources / "assets" / "clip.mp3");
    std::string first(6, '\0');
    ASSERT_EQ(local->file.read_some_at(0, std::span(reinterpret_cast<std::uint8_t*>(first.data()), first.size())), 6U);
    EXPECT_EQ(first, "inside");
    // A fresh request for the same name meets the link and is refused: the link file inside assets
    // gets no allowance, unlike the assets folder itself.
    EXPECT_EQ(served(resources, encoded(resources / "assets" / "clip.mp3")),
              tl::unexpected(LocalFileRefusal::OutsideScope));
}

// Both ends of a range are inclusive, so 10 bytes have 9 as their last position, and "bytes=-3"
// means 10 - 3 = 7 up to 9.
TEST(ByteRangeTest, TakesSingleRangesAndCutsThemAtTheEnd) {
    using Result = tl::expected<std::optional<ByteRange>, RangeNotSatisfiable>;
    // A present result holding an empty optional: the header is absent or ignored and the whole
    // file is sent. That differs from RangeNotSatisfiable, where the header is understood but
    // selects no byte.
    const auto whole = Result(std::nullopt);
    const auto range = [](std::uint64_t first, std::uint64_t last) { return Result(ByteRange{first, last}); };
    struct Case {
        std::optional<std::string_view> header;
        std::uint64_t size;
        Result expected;
    };
    // Well-formed ranges that select nothing, such as a start at the size itself, are errors,
    // while reversed, multiple, foreign or malformed ones fall back to the whole file. The twenty
    // nines do not fit in 64 bits and count as malformed, not as a start past the end.
    const std::vector<Case> cases{
        {std::nullopt, 10, whole},
        {"bytes=2-5", 10, range(2, 5)},
        {"bytes=2-", 10, range(2, 9)},
        {"bytes=2-100", 10, range(2, 9)},
        {"bytes=-3", 10, range(7, 9)},
        {"bytes=-30", 10, range(0, 9)},
        {" bytes= 0-0 ", 10, range(0, 0)},
        {"bytes=10-", 10, tl::unexpected(RangeNotSatisfiable{})},
        {"bytes=-0", 10, tl::unexpected(RangeNotSatisfiable{})},
        {"bytes=0-", 0, tl::unexpected(RangeNotSatisfiable{})},
        {"bytes=5-2", 10, whole},
        {"bytes=0-1,4-5", 10, whole},
        {"items=0-1", 10, whole},
        {"bytes=a-b", 10, whole},
        {"bytes=99999999999999999999-", 10, whole},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_byte_range(c.header, c.size);
        // Presence is compared first because the values may be read only when both sides have one.
        EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << (c.header ? *c.header : "none");
        if (parsed && c.expected) {
            EXPECT_EQ(*parsed, *c.expected) << (c.header ? *c.header : "none");
        }
    }
}

TEST(MediaTypeTest, NamesTheTypesOfThePagesFiles) {
    EXPECT_EQ(media_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(media_type_for("/app.js"), "text/javascript; charset=utf-8");
    // The engine runs a module only when it is served as JavaScript.
    EXPECT_EQ(media_type_for("/format.mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(media_type_for("/themes/dark/theme.css"), "text/css; charset=utf-8");
    // The extension must match whatever its case.
    EXPECT_EQ(media_type_for("/assets/BGM.MP3"), "audio/mpeg");
    EXPECT_EQ(media_type_for("/assets/trailer.mp4"), "video/mp4");
    EXPECT_EQ(media_type_for("/favicon.ico"), "image/vnd.microsoft.icon");
    // The dot belongs to the folder, so it must not be taken for the start of an extension.
    EXPECT_EQ(media_type_for("/a.b/noextension"), "application/octet-stream");
}

}  // namespace
}  // namespace zelk::ui
