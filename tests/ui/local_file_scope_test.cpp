/*
 * Checks three steps in answering a request for a file: turning a percent-encoded path into a real
 * file within the permitted folders, turning a Range header into a span of bytes, and choosing a
 * media type from a name. The path cases run against a real folder tree with symbolic links; the
 * other two need no files. Cases are mostly rows of input and expected result, so a new rule
 * usually means a new row.
 */
#include "ui/local_file_scope.h"

#include <gtest/gtest.h>

#include <cctype>

#include <fmt/format.h>

#include "support/temp_dir.h"
#include "ui/byte_range.h"
#include "ui/media_type.h"

namespace zelk::ui {
namespace {

namespace fs = std::filesystem;

// Escapes the separators too, so "/a b" becomes "%2Fa%20b". It works on bytes, giving a multi-byte
// character one escape per byte, and on unsigned char because isalnum is undefined for negative
// values.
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
    // Both links lead out of the resource folder, but only the assets folder is an accepted root
    // of its own. Any other link is judged by its target, so this one is refused.
    fs::create_symlink(elsewhere / "secret.txt", resources / "images" / "leak.txt");

    // The function answers with the link-free path, so the expected paths must be resolved as
    // well, including any link above the temporary folder.
    const auto real = [](const fs::path& path) { return fs::canonical(path); };
    struct Case {
        std::string encoded_path;
        tl::expected<fs::path, LocalFileRefusal> expected;
    };
    // Scope is decided before existence: a missing file outside gives OutsideScope, a missing one
    // inside gives Missing. Dot segments count by where they lead, so images/../config.yml is
    // accepted. Relative paths, an encoded zero byte and broken escapes are BadRequest, while an
    // absolute path without any escapes is accepted.
    const std::vector<Case> cases{
        {encoded(resources / "images" / "logo name.png"), real(resources / "images" / "logo name.png")},
        {encoded(resources / "config.yml"), real(resources / "config.yml")},
        {encoded(resources / "assets" / "bgm.mp3"), real(elsewhere / "media" / "bgm.mp3")},
        {(resources / "images" / "logo name.png").string(), real(resources / "images" / "logo name.png")},
        {encoded(resources / "images" / ".." / "config.yml"), real(resources / "config.yml")},
        {encoded(resources / "images" / ".." / ".." / "elsewhere" / "secret.txt"),
         tl::unexpected(LocalFileRefusal::OutsideScope)},
        {encoded(resources / "images" / "leak.txt"), tl::unexpected(LocalFileRefusal::OutsideScope)},
        {encoded(elsewhere / "secret.txt"), tl::unexpected(LocalFileRefusal::OutsideScope)},
        {encoded(elsewhere / "missing.txt"), tl::unexpected(LocalFileRefusal::OutsideScope)},
        {encoded("/etc/passwd"), tl::unexpected(LocalFileRefusal::OutsideScope)},
        {encoded(resources / "missing.png"), tl::unexpected(LocalFileRefusal::Missing)},
        {encoded(resources / "images"), tl::unexpected(LocalFileRefusal::NotAFile)},
        {encoded(resources / "assets"), tl::unexpected(LocalFileRefusal::NotAFile)},
        {"images%2Flogo%20name.png", tl::unexpected(LocalFileRefusal::BadRequest)},
        {encoded(resources / "config.yml") + "%00.png", tl::unexpected(LocalFileRefusal::BadRequest)},
        {encoded(resources / "config.yml") + "%2", tl::unexpected(LocalFileRefusal::BadRequest)},
        {encoded(resources / "config.yml") + "%zz", tl::unexpected(LocalFileRefusal::BadRequest)},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_local_file(resources, c.encoded_path), c.expected) << c.encoded_path;
}

TEST(ByteRangeTest, TakesSingleRangesAndCutsThemAtTheEnd) {
    using Result = tl::expected<std::optional<ByteRange>, RangeNotSatisfiable>;
    // A success without a range means the header is absent or ignored and the whole file applies.
    // That is different from the error, which means a well-formed range lies outside the file.
    const auto whole = Result(std::nullopt);
    const auto range = [](std::uint64_t first, std::uint64_t last) { return Result(ByteRange{first, last}); };
    struct Case {
        std::optional<std::string_view> header;
        std::uint64_t size;
        Result expected;
    };
    // Both ends are inclusive, so "bytes=2-" of 10 bytes is 2 to 9. A suffix counts from the end:
    // "-3" starts at 10 - 3 = 7, and "-30" is cut to 0. Several ranges, other units, reversed ends
    // and a number too large for 64 bits are ignored rather than refused.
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
        // The kind of outcome is compared first; the values are compared only when both sides hold
        // one.
        EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << (c.header ? *c.header : "none");
        if (parsed && c.expected) {
            EXPECT_EQ(*parsed, *c.expected) << (c.header ? *c.header : "none");
        }
    }
}

// The extension is matched without regard to case. Only a dot in the last path segment counts, so
// "/a.b/noextension" gets the general binary type.
TEST(MediaTypeTest, NamesTheTypesOfThePagesFiles) {
    EXPECT_EQ(media_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(media_type_for("/app.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(media_type_for("/assets/BGM.MP3"), "audio/mpeg");
    EXPECT_EQ(media_type_for("/assets/trailer.mp4"), "video/mp4");
    EXPECT_EQ(media_type_for("/favicon.ico"), "image/vnd.microsoft.icon");
    EXPECT_EQ(media_type_for("/a.b/noextension"), "application/octet-stream");
}

}  // namespace
}  // namespace zelk::ui
