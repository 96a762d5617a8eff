// A downloaded patch list, and each of its lines as a size field and a patch name.
#include "core/patcher/patch_list.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = zelk::fuzz::text_of(data, size);
    (void)zelk::core::parse_patch_list(text);
    while (!text.empty()) {
        std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        (void)zelk::core::parse_patch_size(line);
        (void)zelk::core::is_usable_patch_name(line);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return 0;
}
