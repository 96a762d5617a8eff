// A downloaded file manifest of the verifier.
#include "core/verifier/file_manifest.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zelk::core::parse_file_manifest(zelk::fuzz::bytes_of(data, size));
    return 0;
}
