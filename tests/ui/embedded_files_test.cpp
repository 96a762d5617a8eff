/*
 * Compares the tables of Brotli-compressed files in the program with the source folders, in both
 * directions: each source file must decode to its own bytes, and a table may hold nothing else.
 * The source tree is read while the test runs, so it has to be present. Damaged copies of one
 * entry then check that decoding reports failure.
 */
#include "ui/embedded_files.h"

#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.h"

namespace zelk::ui {
namespace {

namespace fs = std::filesystem;

// Every file of a source folder is in its table under "/" + its relative path, and its
// stream decodes to the file's bytes.
void expect_table_holds(std::span<const EmbeddedFile> table, const fs::path& folder) {
    std::set<std::string> expected;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        const std::string path = "/" + fs::relative(item.path(), folder).generic_string();
        expected.insert(path);
        const EmbeddedFile* file = find_embedded_file(table, path);
        ASSERT_NE(file, nullptr) << path;
        const auto bytes = decompress(*file);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(*bytes, test::read_file(item.path())) << path;
        // Data that is already compressed can grow a little in a Brotli stream, so 16 bytes of
        // overhead are allowed.
        EXPECT_LT(file->brotli.size(), bytes->size() + 16) << path;
    }
    std::set<std::string> held;
    for (const auto& file : table) held.insert(std::string(file.path));
    // Finds entries whose source file no longer exists, which the loop above cannot notice.
    EXPECT_EQ(held, expected);
}

TEST(EmbeddedFilesTest, TheBuildHoldsEveryFrontEndAndBridgeFileAsADecodableStream) {
    expect_table_holds(frontend_files(), fs::path(ZELK_SOURCE_DIR) / "ui" / "frontend");
    expect_table_holds(bridge_files(), fs::path(ZELK_SOURCE_DIR) / "ui" / "bridge");
    EXPECT_EQ(find_embedded_file(frontend_files(), "index.html"), nullptr);
    EXPECT_EQ(find_embedded_file(frontend_files(), "/zelk_host.js"), nullptr);
    EXPECT_EQ(find_embedded_file(frontend_files(), ""), nullptr);
}

TEST(EmbeddedFilesTest, ABrokenStreamDoesNotDecode) {
    const auto* index = find_embedded_file(frontend_files(), "/index.html");
    ASSERT_NE(index, nullptr);
    EmbeddedFile shorter = *index;
    // first() narrows the copy's view; the table's bytes stay as they are.
    shorter.brotli = shorter.brotli.first(shorter.brotli.size() / 2);
    EXPECT_FALSE(decompress(shorter));
    EmbeddedFile wrong_size = *index;
    // The stream is intact here, so decoding must also compare the length with the recorded size.
    wrong_size.size += 1;
    EXPECT_FALSE(decompress(wrong_size));
}

}  // namespace
}  // namespace zelk::ui
