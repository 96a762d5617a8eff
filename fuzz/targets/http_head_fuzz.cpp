// The head of an HTTP answer: the first line as the status line, each further line as a
// header line, read as the downloader reads them.
#include "core/http/body_text.h"
#include "core/http/http_response.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = zelk::fuzz::text_of(data, size);
    zelk::core::HttpResponseHead head;
    head.status = 200;
    bool first = true;
    while (!text.empty()) {
        std::size_t end = std::min(text.find('\n'), text.size());
        std::string line(text.substr(0, end));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first)
            head.status_line = std::move(line);
        else
            head.header_lines.push_back(std::move(line));
        first = false;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    (void)zelk::core::content_length(head);
    (void)zelk::core::accepts_byte_ranges(head);
    for (std::string_view value : head.values("content-range")) (void)zelk::core::parse_content_range(value);
    std::string charset = zelk::core::response_charset(head);
    (void)zelk::core::decode_body_text(zelk::fuzz::bytes_of(data, size), charset);
    return 0;
}
