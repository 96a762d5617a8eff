#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.h"

namespace zelk::core {

// The typed form of config.yml. Fields carry the names of their keys and stand in the
// order in which the writers emit them and the reader checks for missing keys.

struct LimitedItem {
    std::string image_url;
    std::string label;
    bool operator==(const LimitedItem&) const = default;
};

struct SocialLink {
    std::string name;
    std::string icon;
    std::string url;
    bool operator==(const SocialLink&) const = default;
};

struct AppConfig {
    std::string name;
    // Display text only: the program's own version is not read from here.
    std::string version;
    std::string window_title;
    // The game client's folder; the window application sets it and saves the file.
    std::optional<std::string> game_directory;
    std::string client_exe;
    std::optional<std::string> setup_exe;
    std::optional<bool> bgm_autoplay;
    std::optional<std::string> bgm_file;
    std::optional<std::string> server_name;
    std::optional<bool> video_background_enabled;
    std::optional<std::string> video_background_file;
    std::optional<std::vector<std::string>> grid_images;
    std::optional<std::vector<LimitedItem>> limited_items;
    std::optional<std::vector<SocialLink>> social_links;
    std::optional<std::string> discord_url;
    std::optional<std::string> tiktok_url;
    // Also read under the key twitter_url; always written as x_url.
    std::optional<std::string> x_url;
    std::optional<std::string> register_url;
    std::optional<bool> close_on_launch;
    bool operator==(const AppConfig&) const = default;
};

struct MirrorConfig {
    std::string name;
    // Base URL: a file's URL is this without trailing slashes, "/" and the file name.
    std::string url;
    // Lowest first; equal priorities keep their order in the list.
    std::uint32_t priority = 0;
    bool operator==(const MirrorConfig&) const = default;
};

struct PatcherConfig {
    std::vector<MirrorConfig> mirrors;
    std::string patch_list_url;
    // Relative to the game folder.
    std::string target_grf;
    bool allow_manual_patch = false;
    bool verify_checksums = false;
    // Standard Base64 of the 32-byte Ed25519 key that verifies the patch list signatures.
    std::optional<std::string> signing_public_key;
    bool operator==(const PatcherConfig&) const = default;
};

// Both coordinates are texts and are passed on as written.
struct ButtonPosition {
    std::string x;
    std::string y;
    bool operator==(const ButtonPosition&) const = default;
};

struct CustomButton {
    std::string label;
    std::optional<std::string> image;
    std::optional<std::string> icon;
    std::string url;
    ButtonPosition position;
    bool operator==(const CustomButton&) const = default;
};

struct LayoutConfig {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool use_custom_layout = false;
    bool operator==(const LayoutConfig&) const = default;
};

struct PatchNotes {
    std::optional<std::string> title;
    std::vector<std::string> items;
    bool operator==(const PatchNotes&) const = default;
};

struct Mascot {
    std::string image;
    std::optional<std::string> message;
    bool operator==(const Mascot&) const = default;
};

struct Promo {
    std::string image;
    std::string url;
    std::optional<std::string> label;
    bool operator==(const Promo&) const = default;
};

struct UiConfig {
    std::string theme;
    std::optional<std::string> custom_css;
    std::optional<std::string> custom_layout;
    std::optional<std::string> logo;
    std::optional<std::string> background;
    bool show_progress = false;
    bool show_file_list = false;
    std::optional<std::string> news_feed_url;
    std::optional<std::string> server_status_url;
    std::optional<std::string> status_image_url;
    std::vector<CustomButton> custom_buttons;
    LayoutConfig layout;
    std::optional<PatchNotes> patch_notes;
    std::optional<Mascot> mascot;
    // Keeps no meaningful order; a key given twice keeps its last value.
    std::map<std::string, std::string> labels;
    std::optional<Promo> promo;
    bool operator==(const UiConfig&) const = default;
};

struct SsoConfig {
    bool enabled = false;
    std::string login_url;
    std::string token_url;
    std::string client_id;
    std::string redirect_uri;
    bool operator==(const SsoConfig&) const = default;
};

struct GithubRepo {
    std::string owner;
    std::string name;
    std::string bin_name;
    bool operator==(const GithubRepo&) const = default;
};

struct UpdaterConfig {
    bool enabled = false;
    std::string check_url;
    std::string update_url;
    bool auto_update = false;
    std::optional<GithubRepo> github_repo;
    bool operator==(const UpdaterConfig&) const = default;
};

struct ServerConfig {
    std::string login_server_ip;
    std::uint16_t login_server_port = 0;
    std::string char_server_ip;
    std::uint16_t char_server_port = 0;
    std::string map_server_ip;
    std::uint16_t map_server_port = 0;
    bool operator==(const ServerConfig&) const = default;
};

struct Config {
    AppConfig app;
    PatcherConfig patcher;
    UiConfig ui;
    std::optional<SsoConfig> sso;
    std::optional<UpdaterConfig> updater;
    std::optional<ServerConfig> server;

    // The three checks made on a configuration read from the file: at least one mirror,
    // a non-empty patch list URL and a non-empty target GRF. Fails with InvalidConfig.
    CoreResult<void> validate() const;

    // Writes the YAML form to `path` through a sibling temporary file that is synced and
    // renamed over it, so an interrupted save leaves the previous file whole.
    CoreResult<void> save(const std::filesystem::path& path) const;

    bool operator==(const Config&) const = default;
};

// The built-in configuration written when config.yml is missing.
Config default_config();

}  // namespace zelk::core
