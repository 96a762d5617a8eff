// The Range header of a request to the page's schemes, for files of a few sizes: a range
// it gives lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "fuzz_input.h"
#include "ui/byte_range.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view header = zelk::fuzz::text_of(data, size);
    for (std::uint64_t file_size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{10}, std::uint64_t{1} << 32,
                                    std::numeric_limits<std::uint64_t>::max()}) {
        auto range = zelk::ui::parse_byte_range(header, file_size);
        if (!range || !*range) continue;
        if ((*range)->first > (*range)->last || (*range)->last >= file_size) std::abort();
    }
    return 0;
}
