// Runs a fuzz target over files without the fuzzing engine, so an ordinary compiler can
// replay the seed corpus and every input that once crashed a target: each argument is a
// file or a folder of files (a missing folder holds none). A crash ends the run as it
// would under the fuzzer; sanitizers report what they find.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void replay(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    // A copy of exactly the input's length, so reading past it is caught as under the fuzzer.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path argument(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argument)) {
            for (const auto& item : std::filesystem::directory_iterator(argument))
                if (item.is_regular_file() && item.path().filename().string()[0] != '.') files.push_back(item.path());
            std::sort(files.begin(), files.end());
        } else if (std::filesystem::exists(argument)) {
            files.push_back(argument);
        }
        for (const auto& file : files) {
            replay(file);
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return count == 0 ? 1 : 0;
}
