/*
 * Checks how installed files are compared with the entries of a manifest. check_installed_files
 * leaves out GRF archives, refuses paths that lead out of the game folder, and hashes the others
 * against their listed checksum. Each entry it counts ends up as verified, corrupted or missing,
 * and the log tells the same story with a closing summary. The two path rules are tested alone
 * first. The fixture then supplies a temporary game folder and a log capture for the complete
 * check.
 */
#include "core/json/record_json.h"
#include "core/verifier/file_check.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/log.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using test::bytes_of;
using test::TempDir;
using test::write_file;

constexpr std::string_view target = "zelk_core::verifier";

std::string digest_of(std::string_view text) { return sha256_hex(bytes_of(text)); }

std::vector<std::string> warnings(const log::Capture& capture) { return capture.messages(log::Level::Warn, target); }
std::vector<std::string> infos(const log::Capture& capture) { return capture.messages(log::Level::Info, target); }

TEST(IsGrfEntry, MatchesTheExtensionInAnyAsciiCase) {
    struct Case {
        std::string_view path;
        bool grf;
    };
    // The rule looks at the end of the text: ".grf" counts, although std::filesystem would see a
    // name without an extension there. A trailing space or another letter after the dot, here
    // U+0130, prevents the match.
    for (const Case& c : {Case{"data.grf", true}, Case{"Data.GRF", true}, Case{"sub/x.gRf", true},
                          Case{".grf", true}, Case{"data.grf.bak", false}, Case{"grf", false}, Case{"", false},
                          Case{"data.grf ", false}, Case{"datagrf", false}, Case{"data.\xC4\xB0grf", false}}) {
        EXPECT_EQ(is_grf_entry(c.path), c.grf) << c.path;
    }
}

TEST(PathLeavesGameFolder, RefusesAbsoluteParentAndDrivePaths) {
    // Both kinds of slash and drive prefixes are refused on every system. "a/.." is refused too,
    // although it only leads back to the game folder.
    for (std::string_view path : {"/etc/passwd", "\\\\server\\share\\x", "\\x", "C:\\Windows\\win.ini", "c:x", "a:b", "..",
                                  "../x", "a/../../x", "a\\..\\x", "a/..", "data/../../x"}) {
        EXPECT_TRUE(path_leaves_game_folder(path)) << path;
    }
    // Dots matter only when a whole path component is "..", so "..a" and "a/.../b" pass. A drive
    // is one letter before a colon, which "ab:c" and "1:x" are not.
    for (std::string_view path : {"a", "data/a.txt", "data\\a.txt", "..a", "a..", "a/.../b", "./a", "ab:c", "1:x", ""}) {
        EXPECT_FALSE(path_leaves_game_folder(path)) << path;
    }
}

TEST(VerificationResultJson, KeepsTheMemberOrder) {
    // A quote inside a path is escaped, and an empty list is still written as [].
    EXPECT_EQ(core::record_json(VerificationResult{3, 1, {"b", "c\"d"}, {}}).dump(),
              R"({"total_files":3,"verified":1,"corrupted":["b","c\"d"],"missing":[]})");
}

class FileCheck : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(game_); }

    // Writes the file and returns an entry that matches it. Tests then alter the file or the entry
    // to cause a particular mismatch.
    FileEntry good(const std::string& path, std::string_view contents) {
        std::filesystem::create_directories((game_ / path).parent_path());
        write_file(game_ / path, contents);
        return FileEntry{path, digest_of(contents), contents.size()};
    }

    // Has to stay above game_, whose initialiser uses it.
    TempDir root_;
    std::filesystem::path game_ = root_ / "game";
    // Records for the whole test, so a second check adds to the lines of the first unless the
    // capture is cleared.
    log::Capture capture_;
};

TEST_F(FileCheck, CountsVerifiedCorruptedAndMissingInManifestOrder) {
    std::vector<FileEntry> entries = {good("a.txt", "alpha"), good("data/b.bin", "beta"),
                                      FileEntry{"gone.txt", digest_of("x"), 1}, good("c.txt", "gamma")};
    // Changes the file after its digest was taken, so the entry no longer fits.
    write_file(game_ / "data/b.bin", "beta, changed");
    entries.push_back(entries[0]);  // listed twice: checked and counted twice

    VerificationResult result = check_installed_files(game_, entries);
    // The 5 entries split into 3 verified, with a.txt counted twice, 1 corrupted and 1 missing.
    EXPECT_EQ(result, (VerificationResult{5, 3, {"data/b.bin"}, {"gone.txt"}}));
    EXPECT_EQ(warnings(capture_), (std::vector<std::string>{"Corrupted file: data/b.bin", "Missing file: gone.txt"}));
    EXPECT_EQ(infos(capture_), (std::vector<std::string>{"Verification complete: 3/5 verified, 1 corrupted, 1 missing"}));
}

TEST_F(FileCheck, SkipsGrfArchivesButChecksLookAlikes) {
    // Where file names ignore case these two are the same file, which does no harm because neither
    // is hashed.
    std::vector<FileEntry> entries = {good("data.grf", "archive"), good("Data.GRF", "other archive")};
    VerificationResult only_archives = check_installed_files(game_, entries);
    // Skipped archives are left out of the total as well, so it is 0 and not 2.
    EXPECT_EQ(only_archives, (VerificationResult{0, 0, {}, {}}));
    EXPECT_EQ(infos(capture_),
              (std::vector<std::string>{
                  "Skipping 2 GRF archive(s) in the manifest - patched locally, checksums cannot match",
                  "Verification complete: 0/0 verified, 0 corrupted, 0 missing"}));

    capture_.clear();
    entries.push_back(good("data.grf.bak", "backup"));
    entries.push_back(FileEntry{"grf", digest_of("x"), 1});
    VerificationResult with_others = check_installed_files(game_, entries);
    // Of four entries the two archives are skipped. The backup is verified, and "grf" is an
    // ordinary name with no file behind it.
    EXPECT_EQ(with_others, (VerificationResult{2, 1, {}, {"grf"}}));
}

TEST_F(FileCheck, AnEmptyManifestGivesZerosWithoutASkipLine) {
    EXPECT_EQ(check_installed_files(game_, {}), (VerificationResult{0, 0, {}, {}}));
    EXPECT_EQ(infos(capture_), (std::vector<std::string>{"Verification complete: 0/0 verified, 0 corrupted, 0 missing"}));
}

TEST_F(FileCheck, ComparesTheChecksumTextExactly) {
    FileEntry upper = good("upper.txt", "case matters");
    // The cast is needed because toupper is defined only for unsigned char values and EOF.
    for (char& c : upper.checksum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    FileEntry padded = good("padded.txt", "no trimming");
    padded.checksum = " " + padded.checksum + " ";
    FileEntry wrong_size = good("size.txt", "size is not compared");
    wrong_size.size = 999;

    VerificationResult result = check_installed_files(game_, {upper, padded, wrong_size});
    // The entry with size 999 is the one verified: its file has 20 bytes, but only the checksum
    // decides.
    EXPECT_EQ(result, (VerificationResult{3, 1, {"upper.txt", "padded.txt"}, {}}));
}

TEST_F(FileCheck, AFolderWhereAFileIsListedCountsAsCorrupted) {
    std::filesystem::create_directories(game_ / "folder");
    // The digest is that of empty contents, so treating the folder as an empty file would wrongly
    // verify it.
    VerificationResult result = check_installed_files(game_, {FileEntry{"folder", digest_of(""), 0}});
    EXPECT_EQ(result, (VerificationResult{1, 0, {"folder"}, {}}));
    // The system's own text for it differs between Linux and Windows.
    const auto logged = warnings(capture_);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("Failed to verify folder: IO error: ")) << logged[0];
}

TEST_F(FileCheck, NeverOpensAPathThatLeavesTheGameFolder) {
    // The outside file would verify if it were read.
    write_file(root_ / "outside.txt", "private");
    std::string digest = digest_of("private");
    std::string absolute = (root_ / "outside.txt").string();
    // Each outside entry carries the right digest, so opening outside.txt through one of them
    // would raise the verified count above 1. The backslash and drive forms are refused even where
    // they are legal file names.
    std::vector<FileEntry> entries = {{"../outside.txt", digest, 7},
                                      {absolute, digest, 7},
                                      {"data/../../outside.txt", digest, 7},
                                      {"..\\outside.txt", digest, 7},
                                      {"C:\\outside.txt", digest, 7},
                                      good("inside.txt", "fine")};

    VerificationResult result = check_installed_files(game_, entries);
    EXPECT_EQ(result, (VerificationResult{6, 1,
                                          {"../outside.txt", absolute, "data/../../outside.txt", "..\\outside.txt",
                                           "C:\\outside.txt"},
                                          {}}));
    // Stops the test before warnings are indexed if any refused path was not logged.
    ASSERT_EQ(warnings(capture_).size(), 5u);
    EXPECT_EQ(warnings(capture_)[0], "Not checking ../outside.txt: the path leaves the game folder");
    EXPECT_EQ(infos(capture_), (std::vector<std::string>{"Verification complete: 1/6 verified, 5 corrupted, 0 missing"}));
}

TEST_F(FileCheck, ANameThatCannotBeReachedCountsAsMissing) {
    // The link itself exists but its target does not, and that counts as missing, not corrupted.
    std::filesystem::create_symlink(game_ / "nowhere", game_ / "link.txt");
    // Cut at its NUL byte the name would be that of a good file.
    FileEntry cut = good("a.txt", "alpha");
    // The length is given because the text starts with a NUL byte; without it the view would be
    // empty and the path unchanged.
    cut.path += std::string_view("\0.bak", 5);
    EXPECT_EQ(check_installed_files(game_, {FileEntry{"link.txt", digest_of(""), 0}, cut}),
              (VerificationResult{2, 0, {}, {"link.txt", cut.path}}));
}

}  // namespace
}  // namespace zelk::core
