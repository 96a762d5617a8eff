// The client's DATA.INI in the game folder: its archive mounts read by the client check,
// its options by the settings panel, and the options applied over it. When the apply
// succeeds, a reload shows what was applied and the mounts are the ones read before; when
// it fails, the file is left as it was.
#include <cstdlib>

#include "core/services/client_checker.h"
#include "core/services/game_settings.h"
#include "fuzz_input.h"
#include "platform/regular_file.h"

namespace {

using zelk::IoError;

// A registry that refuses every key: the settings then live in DATA.INI alone.
class RefusingRegistry final : public zelk::platform::Registry {
public:
    tl::expected<std::unique_ptr<zelk::platform::RegistryKey>, IoError> open_for_reading(std::string_view) override {
        return tl::unexpected(IoError::custom(IoError::Kind::PermissionDenied, "refused"));
    }
    tl::expected<std::unique_ptr<zelk::platform::RegistryKey>, IoError> create(std::string_view) override {
        return tl::unexpected(IoError::custom(IoError::Kind::PermissionDenied, "refused"));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk::core;
    const auto path = zelk::fuzz::input_file("DATA.INI", data, size);
    const std::filesystem::path& game = zelk::fuzz::scratch_folder();
    RefusingRegistry registry;

    const DataIniMounts mounts = read_data_ini_mounts(game);
    (void)load_settings(game, registry);

    const GameSettings applied{.resolution_width = 640,
                               .resolution_height = 480,
                               .fullscreen = true,
                               .sound_enabled = false,
                               .bgm_enabled = true,
                               .mouse_freedom = false,
                               .vsync = true};
    if (!apply_settings(game, applied, registry)) {
        auto after = zelk::platform::read_bounded_file(path, size + 1);
        if (!after || *after != zelk::fuzz::text_of(data, size)) std::abort();
        return 0;
    }
    auto reloaded = load_settings(game, registry);
    if (!reloaded || *reloaded != applied) std::abort();
    const DataIniMounts mounts_after = read_data_ini_mounts(game);
    if (mounts_after.names != mounts.names || mounts_after.grf_source != mounts.grf_source) std::abort();
    return 0;
}
