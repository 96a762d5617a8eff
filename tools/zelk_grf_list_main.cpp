// zelk-grf-list: prints the file entries of a GRF archive, one per line with its size and,
// for short text, its content; for the demo and for looking at test output.

#include <cstdio>
#include <string>

#include "lib/grf_contents.h"

namespace {

// Short printable ASCII is shown as it is; anything else only by its size.
bool is_short_text(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() > 72) return false;
    for (std::uint8_t byte : bytes)
        if (byte < 0x20 || byte > 0x7E) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: zelk-grf-list ARCHIVE\n", stderr);
        return 2;
    }
    auto contents = zelk::tools::read_grf_contents(argv[1]);
    if (!contents) {
        std::fprintf(stderr, "zelk-grf-list: %s\n", contents.error().c_str());
        return 1;
    }
    for (const auto& [name, item] : *contents) {
        std::printf("   %-28s %7u bytes", name.c_str(), item.real_size);
        if (item.content && is_short_text(*item.content))
            std::printf("  \"%s\"", std::string(item.content->begin(), item.content->end()).c_str());
        else if (!item.content)
            std::printf("  (enciphered)");
        std::printf("\n");
    }
    return 0;
}
