// A downloaded .zgp splice patch, read and checked.
#include "formats/splice_patch.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto path = zelk::fuzz::input_file("input.zgp", data, size);
    (void)zelk::formats::parse_splice_patch(path);
    return 0;
}
