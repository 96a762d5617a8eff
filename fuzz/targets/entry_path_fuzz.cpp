// A patch entry's name on each code page: whatever it is, a path it gives stays inside the
// game folder.
#include <cstdlib>

#include "core/apply/entry_path.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path base = "/game";
    std::string_view name = zelk::fuzz::text_of(data, size);
    for (unsigned number : {1252u, 949u, 932u, 936u, 950u}) {
        auto path = zelk::core::sanitize_entry_path(base, name, zelk::core::code_page_from_number(number),
                                                    zelk::core::default_multibyte_decoder());
        if (!path) continue;
        auto relative = path->lexically_relative(base);
        if (relative.empty() || *relative.begin() == "..") std::abort();
        for (const auto& component : relative)
            if (component == ".." || component.string().find('\0') != std::string::npos) std::abort();
    }
    return 0;
}
