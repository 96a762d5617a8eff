// A resume journal left by an earlier run, beside a partial file of the promised length.
#include "core/download/resume_journal.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelk::core::RemoteFileInfo info{.size = 4096, .accepts_ranges = true, .validator = "\"fuzz\""};
    static const std::filesystem::path part = [&] {
        std::vector<std::uint8_t> zeros(info.size);
        return zelk::fuzz::input_file("input.part", zeros.data(), zeros.size());
    }();
    auto journal = zelk::fuzz::input_file("input.journal", data, size);
    (void)zelk::core::load_resume_journal(journal, part, info);
    (void)zelk::core::complete_lines_length(journal);
    return 0;
}
