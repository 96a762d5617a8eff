#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view contents);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& contents);

// The folder of read-only sample archives beside the repository (../shared/fixtures).
// A clone on its own lacks it; CI has it.
std::filesystem::path fixtures_folder();
// A file in that folder.
std::filesystem::path fixture_path(const std::string& relative);

std::vector<std::uint8_t> bytes_of(std::string_view text);

// A path as UTF-8 with "/" between its components, so that a test compares the same text
// on Linux and on Windows.
std::string generic_utf8(const std::filesystem::path& path);

// The names in target's folder that start like a work file of target ("<name>.tmp"),
// sorted: what a writer of target left beside it.
std::vector<std::string> work_files_of(const std::filesystem::path& target);

}  // namespace zelk::test

// Skips the running test, naming the missing folder, when the sample archives are absent.
#define ZELK_SKIP_WITHOUT_FIXTURES()                                                  \
    if (!std::filesystem::is_directory(::zelk::test::fixtures_folder()))              \
    GTEST_SKIP() << "needs the sample archives, and " << ::zelk::test::fixtures_folder().string() \
                 << " is missing"
