// The player's road in the real window: a client folder, a mirror on a real nginx with a
// signed list and patches made by the project's builder, the three game servers and the
// news and status documents on loopback. The chips turn online, the news shows, Update
// patches with moving progress until "Up to date", and Play starts the client and ends the
// window. A screenshot of each stage goes to the test's output folder.

#include <random>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "lib/grf_builder.h"
#include "lib/thor_builder.h"
#include "support/grf_contents.h"
#include "support/nginx_server.h"
#include "support/page_object.h"
#include "support/run_process.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using nlohmann::json;

// Noise, so that a patch is as large as what it carries and its download takes a while.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text(size, '\0');
    for (char& byte : text) byte = static_cast<char>(generator());
    return text;
}

// How many pixels of the screenshot's square at (x, y) have exactly the colour `hex`
// ("#34E0A1"), as ImageMagick reads them.
int pixels_of_colour(const std::filesystem::path& png, int x, int y, int side, const std::string& hex) {
    const auto listed = test::run_process("/usr/bin/convert", {png.string(), "-crop",
                                                               std::to_string(side) + "x" + std::to_string(side) + "+" +
                                                                   std::to_string(x) + "+" + std::to_string(y),
                                                               "+repage", "txt:-"});
    int count = 0;
    for (std::size_t at = listed.standard_output.find(hex); at != std::string::npos;
         at = listed.standard_output.find(hex, at + 1))
        ++count;
    return count;
}

TEST(PlayerRoadTest, ChecksPatchesWithMovingProgressEndsUpToDateAndPlays) {
    if (!test::automation_built()) GTEST_SKIP() << "built without the automation switch";
    const std::filesystem::path output = std::filesystem::path(ZELK_BINARY_DIR) / "test-output" / "player-road";
    std::filesystem::remove_all(output);
    std::filesystem::create_directories(output);

    test::TempDir world;
    const auto game = world / "client";
    const auto site = world / "site";
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(site);
    ASSERT_TRUE(tools::GrfBuilder().add_file("data\\readme.txt", "version 1").write(game / "data.grf"));
    test::write_file(game / "DATA.INI", "[Data]\n0=data.grf\n");
    std::filesystem::copy_file(ZELK_LAUNCH_PROBE_EXE, game / "Ragnarok.exe");
    // As large as a real client: the client check calls a smaller executable a stub.
    if (std::filesystem::file_size(game / "Ragnarok.exe") < 1024 * 1024)
        std::filesystem::resize_file(game / "Ragnarok.exe", 1024 * 1024);

    // A slow mirror, so that the progress is seen moving.
    test::NginxServer server(site, "limit_rate 96k;");
    const auto pair = test::SigningKeyPair::generate();
    const std::vector<std::string> names = {"2026-12-01_maps.thor", "2026-12-02_sprites.thor"};
    ASSERT_TRUE(tools::ThorBuilder::merging("data.grf")
                    .add_file("data\\readme.txt", "version 2")
                    .add_file("data\\map\\harbour.gat", noise(160 * 1024, 1))
                    .write(site / names[0]));
    ASSERT_TRUE(tools::ThorBuilder::merging("data.grf")
                    .add_file("data\\sprite\\hero.spr", noise(160 * 1024, 2))
                    .write(site / names[1]));
    std::string list = "# the road's mirror\n";
    for (const std::string& name : names) {
        const auto bytes = test::read_file(site / name);
        list += name + " " + sha256_hex(bytes) + " " + std::to_string(bytes.size()) + "\n";
    }
    test::write_file(site / "patchlist.txt", list);
    pair.sign_file(site / "patchlist.txt");
    test::write_file(site / "status.json", R"({"players": 7})");
    test::write_file(site / "news.json", json{{"success", true},
                                              {"data",
                                               {{{"title", "Harbour opens"}, {"category", "update"},
                                                 {"created_at", "2026-12-01T09:00:00Z"}, {"content", "<p>New map.</p>"}},
                                                {{"title", "Winter festival"}, {"category", "event"},
                                                 {"created_at", "2026-12-02T09:00:00Z"}}}}}
                                             .dump());

    core::Config config = test::window_config(game);
    config.app.setup_exe.reset();
    config.app.server_name = "Zelk Online";
    config.patcher.mirrors = {{"Harbour Mirror", server.url(), 0}};
    config.patcher.patch_list_url = server.url() + "/patchlist.txt";
    config.patcher.signing_public_key = pair.public_key_text();
    config.ui.news_feed_url = server.url() + "/news.json";
    config.ui.server_status_url = server.url() + "/status.json";
    config.server = core::ServerConfig{"127.0.0.1", server.port(), "127.0.0.1", server.port(), "127.0.0.1", server.port()};
    test::AppPage page(config);
    ASSERT_TRUE(page.started()) << page.failure();
    const auto shot = [&](const std::string& name) {
        const auto png = page.window().screenshot_png();
        EXPECT_TRUE(png) << png.error();
        if (png) test::write_file(output / name, std::string(png->begin(), png->end()));
        return output / name;
    };

    auto servers = page.wait_for_server_chips_up();
    ASSERT_TRUE(servers) << servers.error();
    auto listed = page.wait_for_news_items(2);
    ASSERT_TRUE(listed) << listed.error();
    auto ready = page.wait_for_play_label("Update");
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(page.road_panel(),
              json({"7 players online", "Harbour Mirror", "· live", "2 patches", "Ed25519 signed", "1 mirror",
                    "Client verified"}));
    shot("1-update-available.png");

    ASSERT_TRUE(page.click(test::AppPage::Action::Play));
    auto moving = page.wait_for_core_figure_between(20, 100);
    ASSERT_TRUE(moving) << moving.error();
    // The ring eases its arc towards the figure; the picture is taken once the arc itself has
    // reached a fifth, so a busy machine's slow frames cannot leave it near zero.
    auto drawn = page.wait_for_ring_drawn(20);
    ASSERT_TRUE(drawn) << drawn.error();
    const auto core_box = page.ring_box();
    const auto progress_png = shot("2-updating.png");
    // The accent of the progress ring is on screen: the window shows the page, not a blank.
    EXPECT_GT(pixels_of_colour(progress_png, core_box[0], core_box[1], core_box[2], "#34E0A1"), 100)
        << progress_png;

    auto done = page.wait_for_tile("Up to date", std::chrono::seconds(60));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(page.display()["status"], "Game is up to date.");
    shot("3-up-to-date.png");
    const auto texts = test::grf_texts(game / "data.grf");
    EXPECT_EQ(texts.at("data\\readme.txt"), "version 2");
    EXPECT_EQ(texts.at("data\\map\\harbour.gat"), noise(160 * 1024, 1));
    EXPECT_EQ(texts.at("data\\sprite\\hero.spr"), noise(160 * 1024, 2));
    EXPECT_EQ(test::read_file(game / ".patch_cache" / "applied_patches.txt"),
              test::bytes_of(names[0] + "\n" + names[1] + "\n"));

    // Play starts the client from the game folder, and the window ends with it.
    // Play closes the window, and the driver's answer to the click can go with it ("unknown
    // error"): what counts is that the game started and the window then ended with status 0.
    const auto played = page.click(test::AppPage::Action::Play);
    EXPECT_EQ(page.window().wait_for_exit(), 0)
        << (played ? std::string() : "the click answered: " + played.error() + "\n") << page.window().log_text();
    const auto record = test::read_file(game / "Ragnarok.exe.record");
    EXPECT_NE(std::string(record.begin(), record.end()).find("cwd=" + game.string() + "\n"), std::string::npos);
}

}  // namespace
}  // namespace zelk
