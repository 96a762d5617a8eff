/*
 * Checks the few settings that patching cannot do without and builds the configuration used when
 * none exists yet. The defaults fill every field that validate looks at, so they pass it
 * unchanged.
 */
#include "core/config/config.h"

namespace zelk::core {

CoreResult<void> Config::validate() const {
    // The checks run in order and the first failure is returned alone: with no mirrors and no
    // patch list URL, only the mirrors are reported. Only emptiness is tested, not whether a URL
    // is well formed.
    if (patcher.mirrors.empty()) {
        return tl::unexpected(CoreError::invalid_config("At least one mirror must be configured"));
    }
    if (patcher.patch_list_url.empty()) {
        return tl::unexpected(CoreError::invalid_config("Patch list URL cannot be empty"));
    }
    if (patcher.target_grf.empty()) {
        return tl::unexpected(CoreError::invalid_config("Target GRF cannot be empty"));
    }
    return {};
}

Config default_config() {
    Config config;

    config.app.name = "Zelk Patcher";
    config.app.version = "1.0.0";
    config.app.window_title = "Zelk Patcher - Modern RO Patcher";
    config.app.client_exe = "Ragnarok.exe";
    config.app.setup_exe = "setup.exe";
    config.app.bgm_autoplay = false;
    config.app.server_name = "MyRO";
    config.app.video_background_enabled = false;

    config.patcher.mirrors.push_back(MirrorConfig{"Primary Mirror", "https://patch.example.com", 1});
    config.patcher.patch_list_url = "https://patch.example.com/patchlist.txt";
    config.patcher.target_grf = "data.grf";
    config.patcher.allow_manual_patch = true;
    config.patcher.verify_checksums = true;

    config.ui.theme = "default";
    config.ui.show_progress = true;
    config.ui.show_file_list = true;
    // This and the aggregates below are filled by position, so reordering the struct's fields
    // would silently change their meaning.
    config.ui.layout = LayoutConfig{800, 600, false};

    // Present but disabled, so the section exists with sample values to edit.
    config.sso = SsoConfig{
        false,
        "https://login.example.com/login",
        "https://login.example.com/token",
        "zelk-patcher",
        "http://localhost:8080/callback",
    };
    config.updater = UpdaterConfig{
        true,
        "https://patch.example.com/version.json",
        "https://patch.example.com/updates",
        false,
        std::nullopt,
    };
    // Address and port pairs for the login, char and map servers, in that order.
    config.server = ServerConfig{"127.0.0.1", 6900, "127.0.0.1", 6121, "127.0.0.1", 5121};
    return config;
}

}  // namespace zelk::core
