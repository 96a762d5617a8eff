// A GRF archive as a client folder may hold it: opened, and saved (which repairs entries
// an older build left unreadable and rewrites the table).
#include <algorithm>

#include "formats/grf_archive.h"
#include "formats/grf_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto path = zelk::fuzz::input_file("input.grf", data, size);
    auto archive = zelk::formats::open_grf(path);
    if (!archive) return 0;
    // A queued change makes the save write the whole archive, kept entries included.
    archive->patch_file("fuzz\\added.txt", std::span<const std::uint8_t>(data, std::min<std::size_t>(size, 64)));
    zelk::formats::GrfSaveOptions options;
    options.deflate_threads = 1;
    (void)archive->save(options);
    return 0;
}
