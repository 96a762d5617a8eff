/*
 * Pins the values a fresh configuration starts with, the order in which validation reports
 * problems, and the independence of copies. Each test builds its own object from default_config()
 * and either reads it field by field or changes a few members before checking again. The tests
 * share no state, so they can run in any order.
 */
#include "core/config/config.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

TEST(DefaultConfigTest, HoldsTheBuiltInValues) {
    const Config config = default_config();

    EXPECT_EQ(config.app.name, "Zelk Patcher");
    EXPECT_EQ(config.app.version, "1.0.0");
    EXPECT_EQ(config.app.window_title, "Zelk Patcher - Modern RO Patcher");
    // Unset optionals are compared with std::nullopt, so a default that became an empty string
    // would fail here: unset and empty are different values.
    EXPECT_EQ(config.app.game_directory, std::nullopt);
    EXPECT_EQ(config.app.client_exe, "Ragnarok.exe");
    EXPECT_EQ(config.app.setup_exe, "setup.exe");
    EXPECT_EQ(config.app.bgm_autoplay, false);
    EXPECT_EQ(config.app.bgm_file, std::nullopt);
    EXPECT_EQ(config.app.server_name, "MyRO");
    EXPECT_EQ(config.app.video_background_enabled, false);
    EXPECT_EQ(config.app.video_background_file, std::nullopt);
    EXPECT_EQ(config.app.grid_images, std::nullopt);
    EXPECT_EQ(config.app.limited_items, std::nullopt);
    EXPECT_EQ(config.app.social_links, std::nullopt);
    EXPECT_EQ(config.app.discord_url, std::nullopt);
    EXPECT_EQ(config.app.tiktok_url, std::nullopt);
    EXPECT_EQ(config.app.x_url, std::nullopt);
    EXPECT_EQ(config.app.register_url, std::nullopt);
    EXPECT_EQ(config.app.close_on_launch, std::nullopt);

    // A fatal check, because the next lines index element 0 and would read out of bounds on an
    // empty list.
    ASSERT_EQ(config.patcher.mirrors.size(), 1U);
    EXPECT_EQ(config.patcher.mirrors[0].name, "Primary Mirror");
    EXPECT_EQ(config.patcher.mirrors[0].url, "https://patch.example.com");
    EXPECT_EQ(config.patcher.mirrors[0].priority, 1U);
    EXPECT_EQ(config.patcher.patch_list_url, "https://patch.example.com/patchlist.txt");
    EXPECT_EQ(config.patcher.target_grf, "data.grf");
    EXPECT_TRUE(config.patcher.allow_manual_patch);
    EXPECT_TRUE(config.patcher.verify_checksums);
    EXPECT_EQ(config.patcher.signing_public_key, std::nullopt);

    EXPECT_EQ(config.ui.theme, "default");
    EXPECT_TRUE(config.ui.show_progress);
    EXPECT_TRUE(config.ui.show_file_list);
    EXPECT_TRUE(config.ui.custom_buttons.empty());
    // The extra parentheses keep the commas inside the braces from splitting the macro arguments.
    EXPECT_EQ(config.ui.layout, (LayoutConfig{800, 600, false}));
    EXPECT_EQ(config.ui.patch_notes, std::nullopt);
    EXPECT_EQ(config.ui.mascot, std::nullopt);
    EXPECT_TRUE(config.ui.labels.empty());
    EXPECT_EQ(config.ui.promo, std::nullopt);
    EXPECT_EQ(config.ui.custom_css, std::nullopt);
    EXPECT_EQ(config.ui.news_feed_url, std::nullopt);

    // The section is present but switched off, which is not the same as an absent one. The check
    // is fatal because dereferencing an empty optional below would be undefined; updater and
    // server follow the same pattern.
    ASSERT_TRUE(config.sso.has_value());
    EXPECT_FALSE(config.sso->enabled);
    EXPECT_EQ(config.sso->login_url, "https://login.example.com/login");
    EXPECT_EQ(config.sso->token_url, "https://login.example.com/token");
    EXPECT_EQ(config.sso->client_id, "zelk-patcher");
    EXPECT_EQ(config.sso->redirect_uri, "http://localhost:8080/callback");

    ASSERT_TRUE(config.updater.has_value());
    EXPECT_TRUE(config.updater->enabled);
    EXPECT_EQ(config.updater->check_url, "https://patch.example.com/version.json");
    EXPECT_EQ(config.updater->update_url, "https://patch.example.com/updates");
    EXPECT_FALSE(config.updater->auto_update);
    EXPECT_EQ(config.updater->github_repo, std::nullopt);

    ASSERT_TRUE(config.server.has_value());
    EXPECT_EQ(*config.server, (ServerConfig{"127.0.0.1", 6900, "127.0.0.1", 6121, "127.0.0.1", 5121}));
}

TEST(ConfigValidateTest, ChecksMirrorsThenPatchListThenTargetGrf) {
    EXPECT_TRUE(default_config().validate().has_value());

    // All three checked fields start empty and are then filled in the order of the checks. Each
    // step shows that an earlier problem hides the later ones: with everything empty only the
    // mirror message comes back, and once the mirrors are restored the patch list message takes
    // its place although the target is still empty.
    Config all_empty = default_config();
    all_empty.patcher.mirrors.clear();
    all_empty.patcher.patch_list_url.clear();
    all_empty.patcher.target_grf.clear();
    const auto mirrors = all_empty.validate();
    ASSERT_FALSE(mirrors.has_value());
    EXPECT_EQ(mirrors.error().kind(), CoreError::Kind::InvalidConfig);
    EXPECT_EQ(mirrors.error().to_string(), "Invalid configuration: At least one mirror must be configured");

    all_empty.patcher.mirrors = default_config().patcher.mirrors;
    EXPECT_EQ(all_empty.validate().error().to_string(), "Invalid configuration: Patch list URL cannot be empty");

    all_empty.patcher.patch_list_url = " ";  // blanks are not empty
    EXPECT_EQ(all_empty.validate().error().to_string(), "Invalid configuration: Target GRF cannot be empty");

    all_empty.patcher.target_grf = "data.grf";
    all_empty.patcher.mirrors[0].url.clear();  // mirror fields are not checked
    EXPECT_TRUE(all_empty.validate().has_value());
}

TEST(ConfigCopyTest, IsIndependent) {
    Config original = default_config();
    Config copy = original;
    // Changes one optional and one list in the copy. If either were shared, the original would
    // show the new directory or a second mirror.
    copy.app.game_directory = "C:/Games/RO";
    copy.patcher.mirrors.push_back(MirrorConfig{"Second", "https://b.example.com", 2});
    EXPECT_EQ(original.app.game_directory, std::nullopt);
    EXPECT_EQ(original.patcher.mirrors.size(), 1U);
    EXPECT_NE(original, copy);
}

}  // namespace
}  // namespace zelk::core
