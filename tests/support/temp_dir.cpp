/*
 * Gives a test its own folder, deleted with the object, and small helpers to read, write and list
 * files. The helpers throw when a file cannot be opened, so a broken set-up shows at once, while
 * the clean-up ignores errors.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

namespace zelk::test {

// A new folder of a random name, as mkdtemp makes one (it has no Windows version):
// create_directory answers false for a name that is taken, and the next name is tried.
TempDir::TempDir() {
    // One generator per thread, seeded once, so threads need no lock to draw names.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The mask keeps 48 bits, which is 12 hex digits: 0x2a gives "zelk-test-00000000002a".
        std::filesystem::path candidate = base / fmt::format("zelk-test-{:012x}", random() & 0xFFFFFFFFFFFFu);
        if (std::filesystem::create_directory(candidate)) {
            // create_directory leaves the mode to the umask; this sets it to 0700.
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("no free temporary folder name");
}

TempDir::~TempDir() {
    // A destructor must not throw, so remove_all gets the error_code form.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // The stream-buffer iterator takes every byte, whitespace included; {} is the end iterator.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& contents) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

std::filesystem::path fixtures_folder() { return std::filesystem::path(ZELK_FIXTURES_DIR).lexically_normal(); }

std::filesystem::path fixture_path(const std::string& relative) { return fixtures_folder() / relative; }

std::string generic_utf8(const std::filesystem::path& path) {
    // u8 text has its own character type in C++20, so its bytes are copied into a std::string.
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

std::vector<std::string> work_files_of(const std::filesystem::path& target) {
    // For "a.bin" this matches "a.bin.tmp" and "a.bin.tmp42", but not "a.bin" itself.
    const std::string prefix = target.filename().string() + ".tmp";
    std::vector<std::string> names;
    // A bare file name has an empty parent path, which directory_iterator cannot open.
    std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(std::move(name));
    }
    // Directory order is unspecified; sorting lets a test compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zelk::test
