// A downloaded ZELK patch: its table read, every entry unpacked and checked.
#include "formats/zelk_archive.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto path = zelk::fuzz::input_file("input.zelk", data, size);
    auto archive = zelk::formats::open_zelk_archive(path);
    if (!archive) return 0;
    (void)zelk::formats::extract_entries(*archive, {.threads = 1});
    return 0;
}
