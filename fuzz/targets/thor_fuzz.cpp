// A downloaded THOR patch, parsed and inflated.
#include "formats/thor_patch.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zelk::formats::parse_thor_bytes(zelk::fuzz::bytes_of(data, size), {}, 1);
    return 0;
}
