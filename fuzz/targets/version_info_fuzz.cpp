// The update-check document: read, and its version compared with the program's own as the
// updater compares them. The order must be consistent both ways round.
#include <cstdlib>

#include "core/services/self_update/version.h"
#include "core/services/self_update/version_info.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk::core;
    auto info = parse_version_info(zelk::fuzz::text_of(data, size));
    if (!info) return 0;
    auto remote = parse_version(info->version);
    if (!remote) return 0;
    static const SemanticVersion current = parse_version(program_version).value();
    const auto order = compare_versions(*remote, current);
    if (compare_versions(current, *remote) != (0 <=> order)) std::abort();
    if (compare_versions(*remote, *remote) != std::strong_ordering::equal) std::abort();
    return 0;
}
