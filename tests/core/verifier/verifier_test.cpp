#include "core/verifier/verifier.h"

#include <gtest/gtest.h>

#include "core/exe_dir.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

TEST(ManifestUrl, TakesTheFirstMirrorAsWritten) {
    PatcherConfig patcher;
    EXPECT_EQ(manifest_url(patcher), "https://patch.example.invalid/manifest.json");

    patcher.mirrors = {MirrorConfig{"first", "http://a.example/patch/", 5}, MirrorConfig{"second", "http://b.example", 0}};
    EXPECT_EQ(manifest_url(patcher), "http://a.example/patch//manifest.json");
    patcher.mirrors.front().url = " http://a.example ";
    EXPECT_EQ(manifest_url(patcher), " http://a.example /manifest.json");
}

TEST(GameFolder, IsTheConfiguredTextElseTheExecutableFolder) {
    AppConfig app;
    auto fallback = game_folder(app);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback, *exe_dir());
    app.game_directory = "";
    EXPECT_EQ(game_folder(app).value(), std::filesystem::path());
    app.game_directory = "relative/game ";
    EXPECT_EQ(game_folder(app).value(), std::filesystem::path("relative/game "));
}

TEST(CheckManifestDocument, RefusesANonManifestAsInvalidJson) {
    test::TempDir folder;
    auto refused = check_manifest_document(folder.path(), test::bytes_of("{\"files\": [{\"path\": \"a\"}]}"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Download failed: Manifest is not valid JSON: missing field `checksum` at line 1 column 24");
}

}  // namespace
}  // namespace zelk::core
