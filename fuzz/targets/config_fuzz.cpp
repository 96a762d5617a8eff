// The configuration file's text.
#include "core/config/config_reader.h"
#include "fuzz_input.h"

// The result is dropped; a rejected text is as good as a parsed one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zelk::core::parse_config(zelk::fuzz::text_of(data, size));
    return 0;
}
