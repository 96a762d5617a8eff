// The configured signing key; when it parses, the rest of the input after its first line
// is checked as a signature document over an empty document.
#include "core/patcher/signature.h"
#include "core/patcher/signing_key.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = zelk::fuzz::text_of(data, size);
    std::size_t end = std::min(text.find('\n'), text.size());
    auto key = zelk::core::parse_signing_key(text.substr(0, end));
    if (!key) return 0;
    std::string_view signature = end < text.size() ? text.substr(end + 1) : std::string_view{};
    (void)zelk::core::verify_signature(*key, "fuzz", {}, signature);
    return 0;
}
