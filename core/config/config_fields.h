#pragma once

#include "core/config/config.h"
#include "core/json/record_fields.h"

namespace zelk::core {

// The configuration's records as the YAML reader, the YAML writer and the JSON writer
// see them.
template <>
struct RecordFields<Config> {
    ZELK_RECORD_NAME(Config);
    // `Record` is deduced rather than fixed to Config, so `r.app` is a mutable reference for the
    // reader and a const one for the writers. The reader's visitor keeps those references after
    // `visit` returns, hence `r` must outlive their use.
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("app", r.app);
        v.required("patcher", r.patcher);
        v.required("ui", r.ui);
        v.optional("sso", r.sso);
        v.optional("updater", r.updater);
        v.optional("server", r.server);
    }
};

template <>
struct RecordFields<AppConfig> {
    ZELK_RECORD_NAME(AppConfig);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("name", r.name);
        v.required("version", r.version);
        v.required("window_title", r.window_title);
        // An optional call needs a std::optional member: the reader's visitor accepts nothing
        // else, so changing the member type without changing the call fails to compile.
        v.optional("game_directory", r.game_directory);
        v.required("client_exe", r.client_exe);
        v.optional("setup_exe", r.setup_exe);
        v.optional("bgm_autoplay", r.bgm_autoplay);
        v.optional("bgm_file", r.bgm_file);
        v.optional("server_name", r.server_name);
        v.optional("video_background_enabled", r.video_background_enabled);
        v.optional("video_background_file", r.video_background_file);
        v.optional("grid_images", r.grid_images);
        v.optional("limited_items", r.limited_items);
        v.optional("social_links", r.social_links);
        v.optional("discord_url", r.discord_url);
        v.optional("tiktok_url", r.tiktok_url);
        // Both keys fill the same slot, so a document holding `x_url` and `twitter_url` together
        // fails with "duplicate field `x_url`". Writers emit only `x_url`, which means a file read
        // under the alias is saved under the main key.
        v.optional_with_alias("x_url", "twitter_url", r.x_url);
        v.optional("register_url", r.register_url);
        v.optional("close_on_launch", r.close_on_launch);
    }
};

template <>
struct RecordFields<LimitedItem> {
    ZELK_RECORD_NAME(LimitedItem);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("image_url", r.image_url);
        v.required("label", r.label);
    }
};

// When such a record is written as a YAML list item, the field listed first shares its line with
// the "- " marker, so moving `name` changes the saved layout.
template <>
struct RecordFields<SocialLink> {
    ZELK_RECORD_NAME(SocialLink);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("name", r.name);
        v.required("icon", r.icon);
        v.required("url", r.url);
    }
};

template <>
struct RecordFields<PatcherConfig> {
    ZELK_RECORD_NAME(PatcherConfig);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        // Required asks only that the key be there: an empty value can still pass, as it does for
        // a text or a list.
        v.required("mirrors", r.mirrors);
        v.required("patch_list_url", r.patch_list_url);
        v.required("target_grf", r.target_grf);
        v.required("allow_manual_patch", r.allow_manual_patch);
        v.required("verify_checksums", r.verify_checksums);
        v.optional("signing_public_key", r.signing_public_key);
    }
};

template <>
struct RecordFields<MirrorConfig> {
    ZELK_RECORD_NAME(MirrorConfig);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("name", r.name);
        v.required("url", r.url);
        v.required("priority", r.priority);
    }
};

template <>
struct RecordFields<UiConfig> {
    ZELK_RECORD_NAME(UiConfig);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("theme", r.theme);
        v.optional("custom_css", r.custom_css);
        v.optional("custom_layout", r.custom_layout);
        v.optional("logo", r.logo);
        v.optional("background", r.background);
        v.required("show_progress", r.show_progress);
        v.required("show_file_list", r.show_file_list);
        v.optional("news_feed_url", r.news_feed_url);
        v.optional("server_status_url", r.server_status_url);
        v.optional("status_image_url", r.status_image_url);
        v.required("custom_buttons", r.custom_buttons);
        v.required("layout", r.layout);
        v.optional("patch_notes", r.patch_notes);
        v.optional("mascot", r.mascot);
        // Absent labels keep what default construction gave them and are still written out on
        // save. Unlike an optional, the field has no null handling: a value that is present must
        // be a map or empty.
        v.defaulted("labels", r.labels);
        v.optional("promo", r.promo);
    }
};

template <>
struct RecordFields<CustomButton> {
    ZELK_RECORD_NAME(CustomButton);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("label", r.label);
        v.optional("image", r.image);
        v.optional("icon", r.icon);
        v.required("url", r.url);
        v.required("position", r.position);
    }
};

template <>
struct RecordFields<ButtonPosition> {
    ZELK_RECORD_NAME(ButtonPosition);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("x", r.x);
        v.required("y", r.y);
    }
};

template <>
struct RecordFields<LayoutConfig> {
    ZELK_RECORD_NAME(LayoutConfig);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("width", r.width);
        v.required("height", r.height);
        // A boolean marked required has no silent false: leaving the key out is an error.
        v.required("use_custom_layout", r.use_custom_layout);
    }
};

// Each key may be absent, yet an empty untagged value for the enclosing `patch_notes` gives none,
// not a record of defaults, because the optional is settled before this list is consulted.
template <>
struct RecordFields<PatchNotes> {
    ZELK_RECORD_NAME(PatchNotes);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.optional("title", r.title);
        v.defaulted("items", r.items);
    }
};

template <>
struct RecordFields<Mascot> {
    ZELK_RECORD_NAME(Mascot);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("image", r.image);
        v.optional("message", r.message);
    }
};

template <>
struct RecordFields<Promo> {
    ZELK_RECORD_NAME(Promo);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("image", r.image);
        v.required("url", r.url);
        v.optional("label", r.label);
    }
};

// All keys are needed once the section exists, even with `enabled` false, since a field list
// cannot make one key depend on another's value.
template <>
struct RecordFields<SsoConfig> {
    ZELK_RECORD_NAME(SsoConfig);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("enabled", r.enabled);
        v.required("login_url", r.login_url);
        v.required("token_url", r.token_url);
        v.required("client_id", r.client_id);
        v.required("redirect_uri", r.redirect_uri);
    }
};

template <>
struct RecordFields<UpdaterConfig> {
    ZELK_RECORD_NAME(UpdaterConfig);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("enabled", r.enabled);
        v.required("check_url", r.check_url);
        v.required("update_url", r.update_url);
        v.required("auto_update", r.auto_update);
        // Either none or a full GithubRepo: giving the owner alone fails on the missing `name`.
        v.optional("github_repo", r.github_repo);
    }
};

template <>
struct RecordFields<GithubRepo> {
    ZELK_RECORD_NAME(GithubRepo);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("owner", r.owner);
        v.required("name", r.name);
        v.required("bin_name", r.bin_name);
    }
};

template <>
struct RecordFields<ServerConfig> {
    ZELK_RECORD_NAME(ServerConfig);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("login_server_ip", r.login_server_ip);
        v.required("login_server_port", r.login_server_port);
        v.required("char_server_ip", r.char_server_ip);
        v.required("char_server_port", r.char_server_port);
        v.required("map_server_ip", r.map_server_ip);
        v.required("map_server_port", r.map_server_port);
    }
};

}  // namespace zelk::core
