// The releases API's latest-release document: read, its tag compared with the running
// version and an asset chosen for this system, as the self-update does.
#include "core/services/self_update/release_update.h"
#include "core/services/self_update/version.h"
#include "fuzz_input.h"
#include "platform/release_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk::core;
    auto release = parse_release(zelk::fuzz::text_of(data, size));
    if (!release) return 0;
    (void)choose_asset(*release, zelk::platform::release_target());
    auto latest = parse_version(release->tag);
    if (!latest) return 0;
    static const SemanticVersion current = parse_version(program_version).value();
    (void)compare_versions(*latest, current);
    return 0;
}
