// The operator's news feed document, as the window's news panel reads it.
#include "core/services/news_feed.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zelk::core::parse_news_document(zelk::fuzz::text_of(data, size));
    return 0;
}
