// Bytes read in each multibyte code page: what comes back is always well-formed UTF-8.
#include <cstdlib>

#include "base/text/code_page_decoder.h"
#include "base/text/utf8.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = zelk::fuzz::text_of(data, size);
    for (unsigned code_page : {949u, 932u, 936u, 950u, 1252u}) {
        auto text = zelk::text::decode_with_code_page(code_page, bytes);
        if (text && !zelk::text::is_valid_utf8(*text)) std::abort();
    }
    return 0;
}
