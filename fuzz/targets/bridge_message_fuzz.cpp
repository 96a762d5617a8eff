// A message the page posts on the bridge channel, read with this process's token (a fixed
// one here; the seeds carry it, so the fuzzer starts past the token check).
#include "fuzz_input.h"
#include "ui/bridge_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zelk::ui::parse_bridge_message(zelk::fuzz::text_of(data, size), "00112233445566778899aabbccddeeff");
    return 0;
}
