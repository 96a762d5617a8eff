// The sign-on provider's answer to an authorization code exchange.
#include "core/services/sso.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zelk::core::parse_token_response(zelk::fuzz::text_of(data, size));
    return 0;
}
