// The status panels in the real window: the server chips and the player count from loopback
// listeners and a status document, the client chip and foot from a client folder, and the
// news list from a loopback feed, with a news link opened through the browser helper.

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fault_server.h"
#include "support/page_object.h"
#include "support/run_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using nlohmann::json;
using test::AppPage;
using Action = test::AppPage::Action;
using Media = test::AppPage::Media;

// A loopback server for the status and news documents that remembers every path asked for;
// its port also stands for a game server that accepts connections.
class DocumentSite {
public:
    // The callback hands the server its routes, which reach back into this object through the
    // captured pointer, so a site has to outlive the requests it answers.
    DocumentSite() : server_([this](httplib::Server& s) { routes(s); }) {}

    std::string url() const { return server_.url(); }
    std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(url().substr(url().rfind(':') + 1))); }
    // A second call for the same path replaces the body, which lets a test change a document while
    // the server keeps its port. The path needs its leading slash, since it is compared with the
    // request's path as it arrives.
    void put(const std::string& path, std::string body) {
        const std::lock_guard lock(mutex_);
        documents_[path] = std::move(body);
    }
    // The list is returned as a copy made under the lock, so a caller can walk it while further
    // requests are still being recorded.
    std::vector<std::string> asked() {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    void routes(httplib::Server& s) {
        // The pattern takes any path, and the path is recorded before the lookup. A request for
        // something that was never put here gets a 404 but still shows up in asked(), which the
        // news test needs to notice a picture being fetched.
        s.Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::lock_guard lock(mutex_);
            asked_.push_back(req.path);
            const auto found = documents_.find(req.path);
            if (found == documents_.end()) res.status = 404;
            else res.set_content(found->second, "application/json");
        });
    }

    // Guards documents_ and asked_, which the test's thread and the server's handler threads both
    // use.
    std::mutex mutex_;
    std::map<std::string, std::string> documents_;
    std::vector<std::string> asked_;
    // Being last also makes it the first member destroyed, so the mutex and the containers are
    // still there while the server shuts down.
    test::FaultServer server_;  // last: started once the members above exist
};

class PanelsWindowTest : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the bodies below may assume that
    // the window can be driven.
    void SetUp() override {
        if (!test::automation_built()) GTEST_SKIP() << "built without the automation switch";
    }
    // GoogleTest builds a new fixture object for each test, so this folder and the site's
    // documents and request list are not carried from one test to the next.
    test::TempDir game;
    DocumentSite site;
};

// One row of the table test: what the servers and the client folder look like, and what the panels
// must then show. The expected values are compared as whole JSON arrays, so their order has to
// match what the page object returns.
struct World {
    const char* name;
    // Needs three entries, because the test reads indexes 0 to 2 to give each server either the
    // listening port or the closed one.
    std::vector<bool> online;  // login, char, map
    // The number written into the status document, not necessarily the one shown: with 42 here and
    // all servers down, the tile must read "0 / 3 online".
    int players;
    // A file left out of this list is missing, while one with empty content exists with zero
    // bytes. The first world has both cases, an empty a.grf and no b.grf, and there the chip must
    // say "1 bad" rather than report the missing one.
    std::vector<std::pair<std::string, std::string>> client_files;  // name, content ("" = empty file)
    json servers;  // [chip classes, values, servers tile, its title, locus state]
    json client;   // [chip classes, value, foot text, foot class]
    // Left null, the test stops after the panels and does not open the sheet. A row that wants
    // another window size has to give this field as well, since the initialisers go by position.
    json verify = nullptr;  // when set: the verification sheet's [executable row, its classes]
    int width = 853;
    int height = 480;
};

// A client executable of the size a real one has (a smaller one counts as a stub).
const std::pair<std::string, std::string> real_exe = {"Ragnarok.exe", std::string(1024 * 1024, 'x')};

TEST_F(PanelsWindowTest, ServerChipsPlayerCountAndClientChipTellWhatTheBackEndFound) {
    // Three archives are mounted, so a world's client counts as complete only with a.grf, b.grf
    // and data.grf all present and filled, plus an executable of plausible size.
    const std::string mounts = "[Data]\n0=a.grf\n1=b.grf\n2=data.grf\n";
    const std::vector<World> worlds = {
        {"all servers up; one mount empty and one missing",
         {true, true, true}, 42, {{"a.grf", ""}, {"data.grf", "grf"}},
         json::parse(R"([["chip up", "chip up", "chip up"], ["online", "online", "online"], "42 players online",
                         "3 / 3 servers online", "· live"])"),
         json::parse(R"(["chip down", "1 bad", "1 file(s) need repair", "warn"])")},
        {"only the login server up, one player; one mount missing",
         {true, false, false}, 1, {{"a.grf", "grf"}, {"data.grf", "grf"}, real_exe},
         json::parse(R"([["chip up", "chip down", "chip down"], ["online", "offline", "offline"], "1 player online",
                         "1 / 3 servers online", "· live"])"),
         json::parse(R"(["chip warn", "1 missing", "1 mounted file(s) missing", "warn"])")},
        {"all servers down though the document counts players; the client complete",
         {false, false, false}, 42, {{"a.grf", "grf"}, {"b.grf", "grf"}, {"data.grf", "grf"}, real_exe},
         json::parse(R"([["chip down", "chip down", "chip down"], ["offline", "offline", "offline"], "0 / 3 online",
                         "0 / 3 servers online", "· offline"])"),
         json::parse(R"(["chip up", "ok", "Client verified", "ok"])"), json::parse(R"(["OK · 1.00 MB", "row-val ok"])")},
        // The game cannot start without its executable: that is never shown as fine.
        {"the mounts complete but no executable",
         {true, true, true}, 3, {{"a.grf", "grf"}, {"b.grf", "grf"}, {"data.grf", "grf"}},
         json::parse(R"([["chip up", "chip up", "chip up"], ["online", "online", "online"], "3 players online",
                         "3 / 3 servers online", "· live"])"),
         json::parse(R"(["chip warn", "no exe", "Ragnarok.exe missing", "warn"])"),
         json::parse(R"(["Missing", "row-val warn"])")},
        {"the mounts complete and a stub for the executable, at 800 x 600",
         {true, true, true}, 3, {{"a.grf", "grf"}, {"b.grf", "grf"}, {"data.grf", "grf"}, {"Ragnarok.exe", "MZ stub!"}},
         json::parse(R"([["chip up", "chip up", "chip up"], ["online", "online", "online"], "3 players online",
                         "3 / 3 servers online", "· live"])"),
         json::parse(R"(["chip warn", "exe suspect", "Ragnarok.exe: Suspicious size (8 bytes) — possible stub", "warn"])"),
         json::parse(R"(["Suspicious size (8 bytes) — possible stub · 8 B", "row-val warn"])"), 800, 600},
    };
    for (std::size_t index = 0; index < worlds.size(); ++index) {
        const World& world = worlds[index];
        SCOPED_TRACE(world.name);
        // Each world gets a folder of its own, because a file left from the world before would
        // hide a missing mount. It is declared ahead of the page, so the page is gone before the
        // folder object is.
        test::TempDir folder;
        test::write_file(folder / "DATA.INI", mounts);
        for (const auto& [name, content] : world.client_files) test::write_file(folder / name, content);
        // For the first world this yields {"data": {"players": 42}}. The site is shared by all the
        // worlds, so the document is overwritten before the next window starts.
        site.put("/status.json", R"({"data": {"players": )" + std::to_string(world.players) + "}}");
        core::Config config = test::window_config(folder.path());
        config.ui.layout.width = world.width;
        config.ui.layout.height = world.height;
        config.app.setup_exe.reset();
        config.ui.server_status_url = site.url() + "/status.json";
        // Nothing listens on this port, so a server given it is found offline.
        const std::uint16_t closed = test::closed_loopback_port();
        // The document site's port stands in for a server that is up, as a plain connection is
        // enough. With {true, false, false} the login server gets that port and the other two the
        // closed one, which gives "1 / 3 servers online".
        config.server = core::ServerConfig{"127.0.0.1", world.online[0] ? site.port() : closed,
                                           "127.0.0.1", world.online[1] ? site.port() : closed,
                                           "127.0.0.1", world.online[2] ? site.port() : closed};
        AppPage page(config);
        ASSERT_TRUE(page.started()) << page.failure();
        // The panels fill in only once the checks behind them are done, so both waits come before
        // the comparisons. A failed wait ends the whole test, later worlds included, since the
        // panels would have nothing final to compare.
        auto servers = page.wait_for_server_chips_settled();
        ASSERT_TRUE(servers) << servers.error();
        auto client = page.wait_for_client_checked();
        ASSERT_TRUE(client) << client.error();
        EXPECT_EQ(page.server_panel(), world.servers);
        EXPECT_EQ(page.client_panel(), world.client);
        // This also skips the screenshot. The first two worlds have no sheet to check, so the
        // pictures written are world-3, world-4 and world-5.
        if (world.verify.is_null()) continue;
        ASSERT_TRUE(page.click(Action::OpenVerify));
        auto row = page.wait_for_executable_row();
        ASSERT_TRUE(row) << row.error();
        // Just the first two entries of the row are compared, its text and its classes. The 1024 *
        // 1024 bytes of the full-size executable must read "1.00 MB" there.
        EXPECT_EQ(json({(*row)[0], (*row)[1]}), world.verify);
        const auto shot = page.save_screenshot("client-status/world-" + std::to_string(index + 1) + ".png");
        EXPECT_TRUE(shot) << shot.error();
    }
}

// What a browser helper named xdg-open on the PATH was handed, one link per line.
class BrowserRecorder {
public:
    // The script appends its first argument and a newline to the log, so several links pile up in
    // the order they were opened. The link is passed to printf as data, not as the format, which
    // keeps a percent sign in an address intact. Without the owner's execute permission the helper
    // could not be started.
    BrowserRecorder() {
        test::write_file(folder_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + log().string() + "\"\n");
        std::filesystem::permissions(folder_ / "xdg-open", std::filesystem::perms::owner_all);
    }
    // The recorder's folder goes first so that its xdg-open is found ahead of an installed one.
    // The old search path stays behind it for the other programs.
    std::string path_variable() const { return folder_.path().string() + ":" + std::getenv("PATH"); }
    std::filesystem::path log() const { return folder_ / "opened.txt"; }
    // Reads the log afresh on each call, so it can be polled. Until the first link arrives the
    // file does not exist, the stream fails to open and the list is empty.
    std::vector<std::string> opened() const {
        std::vector<std::string> links;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) links.push_back(line);
        return links;
    }

private:
    test::TempDir folder_;
};

// Feeds four items in through the site and reads them back from the page, first in the list and
// then through the category filters. The items are deliberately not in date order.
TEST_F(PanelsWindowTest, NewsIsSortedTaggedFilteredAndCutAndItsPicturesNeverLoad) {
    // Built from six-character pieces such as "word0 ", cut to 159 characters and closed with a
    // "z". The result is exactly 160 long and does not end in a space, so trimming cannot shorten
    // it.
    const std::string words160 = [] {
        std::string text;
        while (text.size() < 160) text += "word" + std::to_string(text.size() % 10) + " ";
        return text.substr(0, 159) + "z";
    }();
    ASSERT_EQ(words160.size(), 160U);
    // One character over the length that is shown whole. The "L" moves the spaces to positions 6,
    // 12 and so on up to 156, so the longest cut the checks below accept keeps 156 characters.
    const std::string words161 = "L" + words160;
    ASSERT_EQ(words161.size(), 161U);
    // Never put on the site. Loading it would fail, but the attempt would still be recorded.
    const std::string feed_picture = "/feed-picture.png";
    json items = json::array({
        {{"title", "Maintenance tonight"}, {"category", "MAINTENANCE"}, {"created_at", "2026-12-20T10:00:00Z"},
         {"content", "<p>Servers <b>down</b>\n tonight.<img src=\"" + site.url() + feed_picture + "\"></p>"},
         {"url", "https://news.example/maintenance"}},
        {{"title", "<b>Festival</b>"}, {"category", "festival"}, {"created_at", "2026-12-22T08:00:00Z"},
         {"content", words160}},
        {{"title", "Winter update"}, {"category", "Updates"}, {"created_at", "2026-12-21T08:00:00Z"},
         {"content", words161}},
        {{"title", ""}, {"category", ""}, {"content", nullptr}, {"image_url", "assets/local.png"}},
    });
    site.put("/news.json", json({{"success", true}, {"data", items}}).dump());
    BrowserRecorder browser;
    // Set before the window starts, so that a lookup of xdg-open made from then on meets the
    // recorder first. The recorder is declared earlier and therefore outlives this setting.
    test::ScopedEnvironment path{"PATH", browser.path_variable()};
    core::Config config = test::window_config(game.path());
    config.ui.news_feed_url = site.url() + "/news.json";
    AppPage page(config);
    ASSERT_TRUE(page.started()) << page.failure();
    auto listed = page.wait_for_news_items(4);
    ASSERT_TRUE(listed) << listed.error();

    // The dates put the items in the order 22, 21 and 20 December, then the one without a date.
    // The tags come from the category whatever its case: "festival" gives Event, "Updates" gives
    // Update, "MAINTENANCE" gives Notice, and a blank one falls back to Event.
    const json shown = page.news_items();
    ASSERT_EQ(shown.size(), 4U) << shown.dump();
    // The title keeps its <b> as visible characters, so markup in a title is shown as text and not
    // interpreted.
    EXPECT_EQ(shown[0], json({"Event", "<b>Festival</b>", words160, true, 0, nullptr})) << "newest first, shown whole";
    const std::string cut = shown[1][2];
    EXPECT_EQ(shown[1][0], "Update");
    EXPECT_EQ(shown[1][1], "Winter update");
    // Stops here if the text is shorter than the ellipsis, because the unsigned subtraction on the
    // next line would wrap round. Sizes are in bytes, and the ellipsis takes more than one.
    ASSERT_GE(cut.size(), std::string("…").size());
    EXPECT_EQ(cut.substr(cut.size() - std::string("…").size()), "…");
    const std::string kept = cut.substr(0, cut.size() - std::string("…").size());
    EXPECT_LE(kept.size(), 157U);
    // What was kept must be an unchanged beginning of the original, and the next check wants a
    // space right after it. Together they rule out a word cut in the middle.
    EXPECT_EQ(words161.substr(0, kept.size()), kept);
    EXPECT_EQ(words161[kept.size()], ' ') << "cut at a word's end: " << kept;
    // In item text, unlike titles, the tags are dropped, and the line break with the space after
    // it becomes a single space.
    EXPECT_EQ(shown[2], json({"Notice", "Maintenance tonight", "Servers down tonight.", true, 0,
                              "https://news.example/maintenance"}));
    EXPECT_EQ(shown[3], json({"Event", "Untitled", nullptr, false, 0, nullptr})) << "undated is oldest";

    ASSERT_TRUE(page.click(Action::OpenNews));
    ASSERT_TRUE(page.click_news_filter("notice"));
    EXPECT_EQ(page.news_titles_and_filters(),
              json::parse(R"([["Maintenance tonight"], ["notice"]])"));
    // None of the four items falls in this category, so the list must show its message for an
    // empty result.
    ASSERT_TRUE(page.click_news_filter("guide"));
    EXPECT_EQ(page.news_text(), "Nothing in this category.");
    // Goes back to the full list, since the item clicked next is hidden while the guide filter is
    // on.
    ASSERT_TRUE(page.click_news_filter("all"));

    // A click on an item opens its link through the browser helper; the window stays.
    ASSERT_TRUE(page.click_news_item("https://news.example/maintenance"));
    // The helper is a separate process, so its record can arrive after the click returns. This
    // waits at most 40 times 50 ms, or 2 seconds, and leaves the verdict to the comparison that
    // follows.
    for (int i = 0; i < 40 && browser.opened().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(browser.opened(), std::vector<std::string>{"https://news.example/maintenance"});
    EXPECT_EQ(page.location(), "zelk://app/index.html");
    // Checked last, so that listing, filtering and clicking have all had their chance to request
    // the picture.
    for (const std::string& asked : site.asked()) EXPECT_NE(asked, feed_picture) << "a picture of the feed was loaded";
}

TEST_F(PanelsWindowTest, AFeedThatFailsSaysSoInTheList) {
    site.put("/news.json", "{\"success\": true}");  // no data: not a news document
    core::Config config = test::window_config(game.path());
    config.ui.news_feed_url = site.url() + "/news.json";
    AppPage page(config);
    ASSERT_TRUE(page.started()) << page.failure();
    // Waits for the beginning of the message alone. The reason that follows it is checked
    // separately below, so a different failure would be told apart from a slow one.
    auto failed = page.wait_for_news_text_starting("News unavailable.");
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(page.news_failure(),
              json({"news-empty", 1}));
    EXPECT_NE(page.news_text().find("Failed to parse news"), std::string::npos);
}

TEST_F(PanelsWindowTest, SignInSocialAndRegisterButtonsOpenTheirLinksThroughTheBrowser) {
    BrowserRecorder browser;
    test::ScopedEnvironment path{"PATH", browser.path_variable()};
    core::Config config = test::window_config(game.path());
    // The sso section is used without being created here, so test::window_config has to supply it.
    config.sso->enabled = true;
    config.sso->login_url = "https://login.example/authorize";
    config.app.discord_url = "https://discord.example/zelk";
    config.app.social_links = std::vector<core::SocialLink>{{"Forum", "forum", "https://forum.example/"}};
    config.app.register_url = "https://zelk.example/register";
    AppPage page(config);
    ASSERT_TRUE(page.started()) << page.failure();
    ASSERT_TRUE(page.wait_for_play_sub("offline"));
    // The sign-in button carries "sso-login" where the others carry an address, so the address it
    // opens can be seen only in what the browser helper receives.
    EXPECT_EQ(page.hero_buttons(),
              json::parse(R"([["btn sm ic ghost", "Discord", "https://discord.example/zelk"],
                              ["btn sm ghost", "Sign in", "sso-login"],
                              ["btn sm ic ghost", "Forum", "https://forum.example/"],
                              ["btn sm ghost", "Register", "https://zelk.example/register"]])"));
    // Sign in is clicked last although it stands second on the page. The three fixed addresses
    // then come first in the log and can be compared exactly.
    for (const char* button : {"Discord", "Forum", "Register", "Sign in"}) {
        // Waiting for the log to grow before the next click keeps the recorded order equal to the
        // click order. After 60 waits of 50 ms, or 3 seconds, the loop moves on, and a link that
        // never came shows up in the count below.
        const std::size_t before = browser.opened().size();
        ASSERT_TRUE(page.click_hero_button(button)) << button;
        for (int i = 0; i < 60 && browser.opened().size() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto opened = browser.opened();
    // Has to stop the test on a mismatch, because the lines below take the first three entries and
    // index the fourth.
    ASSERT_EQ(opened.size(), 4U);
    EXPECT_EQ(std::vector<std::string>(opened.begin(), opened.begin() + 3),
              (std::vector<std::string>{"https://discord.example/zelk", "https://forum.example/",
                                        "https://zelk.example/register"}));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The value of client_id and whatever follows it are left open.
    EXPECT_EQ(opened[3].rfind("https://login.example/authorize?client_id=", 0), 0U) << opened[3];
}

// The set-up without autoplay, and that the page may start its music by itself (the
// configuration's autoplay): the engine must not refuse a play() without a click.
TEST_F(PanelsWindowTest, ConfiguredMusicIsSetUpSilentWithoutAutoplay) {
    const auto music = test::read_file(std::filesystem::path(ZELK_SOURCE_DIR) / "ui" / "frontend" / "assets" / "bgm.mp3");
    core::Config config = test::window_config(game.path());
    config.app.bgm_file = "assets/bgm.mp3";
    config.app.bgm_autoplay = false;
    AppPage::Options options;
    // The name must be the same as the configured bgm_file, as that is how the page's setting
    // finds the file.
    options.files = {{"assets/bgm.mp3", std::string(music.begin(), music.end())}};
    AppPage page(config, options);
    ASSERT_TRUE(page.started()) << page.failure();
    auto set_up = page.wait_for_music_off();
    ASSERT_TRUE(set_up) << set_up.error();
    EXPECT_EQ(*set_up, json({"flex", "#p-mute", "30"}));

    const auto source = (page.window().folder() / "assets" / "bgm.mp3").string();
    // Nothing has been clicked in this test so far. A click added above would let the test pass
    // even with an engine that wants one before it plays sound.
    auto started = page.play_from_memory(source);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, "played");
}

// Goes through iterators rather than a C string, so zero bytes inside the media file do not cut it
// short.
std::string frontend_asset(const std::string& name) {
    const auto bytes = test::read_file(std::filesystem::path(ZELK_SOURCE_DIR) / "ui" / "frontend" / "assets" / name);
    return std::string(bytes.begin(), bytes.end());
}

// The configured music with autoplay and the background video really play in the window
// (their clocks move), and mute, volume 0 and raising it again pause and resume the music.
TEST_F(PanelsWindowTest, ConfiguredMusicAndBackgroundVideoPlayAndFollowMuteAndVolume) {
    for (const auto& [width, height] : {std::pair{853, 480}, std::pair{800, 600}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        core::Config config = test::window_config(game.path());
        config.ui.layout.width = width;
        config.ui.layout.height = height;
        config.app.bgm_file = "media/bgm.mp3";
        config.app.bgm_autoplay = true;
        config.app.video_background_enabled = true;
        config.app.video_background_file = "media/trailer.mp4";
        AppPage::Options options;
        options.files = {{"media/bgm.mp3", frontend_asset("bgm.mp3")}, {"media/trailer.mp4", frontend_asset("trailer.mp4")}};
        AppPage page(config, options);
        ASSERT_TRUE(page.started()) << page.failure();
        // Takes a new reading on each call. The results stored in variables below do not follow
        // the page, which is why the reading is repeated after each click or slide.
        const auto clock = [&](Media media) { return page.media_clock(media); };
        auto sounding = page.wait_for_media_playing();
        ASSERT_TRUE(sounding) << sounding.error();
        json music = clock(Media::Music);
        EXPECT_EQ(music, json({{"moved", true}, {"paused", false}, {"volume", 0.3}, {"blob", true}, {"icon", "#p-vol"},
                               {"title", "Volume"}}));
        // Only chosen fields are compared for the video, while the music is compared as a whole
        // object, its starting volume of 0.3 included.
        const json video = clock(Media::BackgroundVideo);
        EXPECT_EQ(video["moved"], true) << video;
        EXPECT_EQ(video["blob"], true) << video;
        EXPECT_EQ(page.background_video_class(), "on");
        const auto shot = page.save_screenshot("media/playing-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
        EXPECT_TRUE(shot) << shot.error();

        // The same button mutes and unmutes, so the two clicks leave the music playing again. The
        // slider steps below depend on that: a pause at volume 0 must come from the slider and not
        // from a mute still in force.
        ASSERT_TRUE(page.click(Action::Mute));
        music = clock(Media::Music);
        EXPECT_EQ(music["moved"], false) << music;
        EXPECT_EQ(music["paused"], true) << music;
        EXPECT_EQ(music["icon"], "#p-mute");
        EXPECT_EQ(music["title"], "Music is off");
        ASSERT_TRUE(page.click(Action::Mute));
        music = clock(Media::Music);
        EXPECT_EQ(music["moved"], true) << "the second click plays again: " << music;
        EXPECT_EQ(music["icon"], "#p-vol");

        const auto slide = [&](int value) {
            page.slide_volume(value);
        };
        slide(0);
        music = clock(Media::Music);
        // The expected 0 is an integer, but the JSON library compares numbers by value, so a
        // reading of 0.0 equals it.
        EXPECT_EQ(music, json({{"moved", false}, {"paused", true}, {"volume", 0}, {"blob", true}, {"icon", "#p-mute"},
                               {"title", "Music is off"}}))
            << "volume 0 pauses the music";
        // The slider runs in percent, so 50 must give a volume of 0.5. No click on the mute button
        // comes in between: moving the slider has to be enough to resume.
        slide(50);
        music = clock(Media::Music);
        EXPECT_EQ(music, json({{"moved", true}, {"paused", false}, {"volume", 0.5}, {"blob", true}, {"icon", "#p-vol"},
                               {"title", "Volume"}}))
            << "raising it again resumes the music";
    }
}

// A background video past the page's memory cap is not read whole: the still picture shows.
TEST_F(PanelsWindowTest, AnOversizedBackgroundVideoGivesWayToTheStillPicture) {
    core::Config config = test::window_config(game.path());
    config.app.video_background_enabled = true;
    config.app.video_background_file = "media/huge.mp4";
    config.ui.background = "media/background.jpg";
    AppPage::Options options;
    // 64 * 1024 * 1024 + 1 is 67,108,865 bytes, a single byte past 64 MiB, so a cap raised even
    // slightly would let this file through.
    options.files = {{"media/huge.mp4", std::string(64 * 1024 * 1024 + 1, '\0')},
                     {"media/background.jpg", frontend_asset("background.jpg")}};
    AppPage page(config, options);
    ASSERT_TRUE(page.started()) << page.failure();
    auto still = page.wait_for_still_picture();
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(page.background_video(), json({nullptr, ""}));
    // The picture alone would not show that the video was turned down, so the log must say it too.
    EXPECT_NE(page.window().log_text().find("media not loaded:"), std::string::npos) << page.window().log_text();
}

// How many pixel columns of the screenshot's box hold the accent colour (#34E0A1), as
// ImageMagick reads them.
int accent_columns(const std::filesystem::path& png, const json& box) {
    const auto listed = test::run_process(
        "/usr/bin/convert", {png.string(), "-crop",
                             std::to_string(box[2].get<int>()) + "x" + std::to_string(box[3].get<int>()) + "+" +
                                 std::to_string(box[0].get<int>()) + "+" + std::to_string(box[1].get<int>()),
                             "+repage", "txt:-"});
    // A set, because a filled column has the colour in several rows but must count once.
    std::set<int> columns;
    std::istringstream lines(listed.standard_output);
    // atoi stops at the comma, so "37,4: ..." gives column 37. Just the exact colour counts;
    // pixels blended with the background at an edge are left out.
    for (std::string line; std::getline(lines, line);)
        if (line.find("#34E0A1") != std::string::npos) columns.insert(std::atoi(line.c_str()));
    return static_cast<int>(columns.size());
}

// The volume control reads as a slider: its track is filled with the accent up to its value.
TEST_F(PanelsWindowTest, TheVolumeControlIsATrackFilledUpToItsValue) {
    for (const auto& [width, height] : {std::pair{853, 480}, std::pair{800, 600}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        core::Config config = test::window_config(game.path());
        config.ui.layout.width = width;
        config.ui.layout.height = height;
        config.app.bgm_file = "media/bgm.mp3";
        config.app.bgm_autoplay = false;
        AppPage::Options options;
        options.files = {{"media/bgm.mp3", frontend_asset("bgm.mp3")}};
        AppPage page(config, options);
        ASSERT_TRUE(page.started()) << page.failure();
        ASSERT_TRUE(page.wait_for_music_off_shown());
        std::map<int, int> filled;
        for (const int value : {20, 90}) {
            // The returned box is used directly as a crop of the screenshot, so one unit of the
            // page has to be one pixel of the picture.
            const json box = page.slide_volume(value);
            const auto shot = page.save_screenshot("volume/" + size + "-" + std::to_string(value) + ".png");
            // The path is dereferenced next, so a failed screenshot must end the test here.
            ASSERT_TRUE(shot) << shot.error();
            filled[value] = accent_columns(*shot, box);
            SCOPED_TRACE(shot->string());
            EXPECT_GT(filled[value], 0) << box;
        }
        const int width_px = page.volume_width();
        // From 20 to 90 the fill grows by about 70 % of the track (the thumb covers a few columns).
        EXPECT_GE(filled[90] - filled[20], width_px / 2) << filled[20] << " -> " << filled[90] << " of " << width_px;
    }
}

}  // namespace
}  // namespace zelk
