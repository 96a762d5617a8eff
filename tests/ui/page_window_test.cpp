// The page as the player sees it, in the real window: its start state, the state without
// the bridge, what the configuration puts on it, its layout at 853 x 480, motion, and the
// page-wide wiring of clicks, Escape and the context menu.

#include <gtest/gtest.h>

#include "support/page_object.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using nlohmann::json;
using test::AppPage;
using Action = test::AppPage::Action;
using Sheet = test::AppPage::Sheet;

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would go on to open a window.
#define SKIP_WITHOUT_AUTOMATION() \
    if (!test::automation_built()) GTEST_SKIP() << "built without the automation switch"

TEST(PageWindowTest, StartsInTheStartStateAt853By480WithNothingRemote) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    AppPage page(test::window_config(game.path()));
    ASSERT_TRUE(page.started()) << page.failure();
    EXPECT_EQ(page.inner_size(), json({853, 480}));
    EXPECT_EQ(page.page_width(), 853);

    // This is the page as it is delivered, before its script has changed anything, which is why it
    // reports 0 segments here while the live page further down has 24.
    auto served = page.served_start_state();
    ASSERT_TRUE(served) << served.error();
    const json& s = *served;
    // A report that carries an error has none of the fields read below, so the test stops and
    // prints it whole.
    ASSERT_FALSE(s.contains("error")) << s.dump();
    EXPECT_EQ(s["lang"], "en");
    EXPECT_EQ(s["charset"], "UTF-8");
    EXPECT_EQ(s["title"], "Zelk Patcher");
    EXPECT_EQ(s["styles"], 1);
    EXPECT_EQ(s["bodyStyles"], 0);
    EXPECT_EQ(s["lastScript"], R"(<script type="module" src="app.js"></script>)");
    EXPECT_EQ(s["remote"], json::array()) << "the page loads nothing from the network";
    // JSON arrays compare in order, so an icon that is added, removed or moved in the page has to
    // change in this list too.
    EXPECT_EQ(s["sprite"], json({"p-play", "p-min", "p-close", "p-gear", "p-shield", "p-refresh", "p-folder",
                                 "p-check", "p-vol", "p-mute", "p-discord", "p-tiktok", "p-x", "p-link", "p-image",
                                 "p-globe", "p-forum", "p-user"}));
    // Parsed from text because nlohmann::json turns a braced list made up only of pairs that start
    // with a string into an object. Written with braces, these three pairs would become one object
    // and could not equal an array.
    EXPECT_EQ(s["chips"], json::parse(R"([["chip busy", "…"], ["chip busy", "…"], ["chip busy", "…"]])"));
    EXPECT_EQ(s["clientHidden"], true);
    EXPECT_EQ(s["sheets"], json({"news", "settings", "verify", "image"}));
    EXPECT_EQ(s["sheetsOn"], json::array());
    // Play starts out disabled, so it cannot be pressed before the checks have run.
    EXPECT_EQ(s["play"], json({"Play", "checking…", true}));
    EXPECT_EQ(s["headline"], "Starting<br><b>up…</b>");
    EXPECT_EQ(s["tile"], "Checking…");
    EXPECT_EQ(s["status"], "Starting up…");
    EXPECT_EQ(s["core"], json({"spin", "", "checking"}));
    EXPECT_EQ(s["locus"], "Connecting…");
    EXPECT_EQ(s["foot"], json({"Checking…", "ok", "Unsigned", "—", "Zelk"}));
    EXPECT_EQ(s["volume"], json({"0", "100", "30"}));
    EXPECT_EQ(s["hidden"], json::array()) << "listed elements are shown before the script asks for them";
    EXPECT_EQ(s["social"], json({{"discord", "Discord", true}, {"tiktok", "TikTok", true}, {"x", "X", true}}));
    EXPECT_EQ(s["segments"], 0);
    EXPECT_EQ(s["news"], "Loading…");
    // Repeated names count: "close-sheet" appears four times, as many times as there are sheets. A
    // new button in the page needs its entry at the matching place.
    EXPECT_EQ(s["acts"], json({"open-news", "open-settings", "minimize", "close", "setup", "manual-patch", "mute",
                               "open-verify", "play", "close-sheet", "close-sheet", "pick-gamedir", "reset-cache",
                               "load-settings", "apply-settings", "close-sheet", "client-status", "run-verify",
                               "close-sheet"}));
    // The live page builds its 24 segments, and nothing opens a sheet.
    EXPECT_TRUE(page.wait_for_segments(24));
    EXPECT_EQ(page.open_sheets(), json::array());
}

// The bridge is defined for the window's top frame only, so the page in a frame of its own
// window is the page opened outside the patcher.
TEST(PageWindowTest, WithoutTheBridgeSaysSoAndKeepsPlayDisabled) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    AppPage page(test::window_config(game.path()));
    ASSERT_TRUE(page.started()) << page.failure();
    auto framed = page.open_framed_page();
    ASSERT_TRUE(framed) << framed.error();
    // The frame runs its own start-up, and its tile first reads "Checking…". Waiting for the final
    // text keeps the comparison below from reading a half-finished state.
    auto settled = page.wait_for_framed_tile("No backend");
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_EQ(page.framed_state(),
              json({true, "Not running inside the patcher shell.", "Play", "unavailable", true, "·", "", "no shell", "",
                    "No backend connection.", "unknown", "chip", "—"}));
}

// One configuration change and what the page must show for it. The change is applied to a fresh
// window configuration before the program starts.
struct Decoration {
    const char* name;
    std::function<void(core::Config&)> configure;
    json expected;  // [foot's mirrors, locus name, foot's signing text, its class, dock shown]
};

TEST(PageWindowTest, ConfigurationDecoratesFootLocusSigningAndDock) {
    SKIP_WITHOUT_AUTOMATION();
    const std::string key = "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=";
    // The program refuses a configuration without mirrors, so the locus falls back to the
    // names only when the primary mirror has none.
    const std::vector<Decoration> cases = {
        {"an unnamed mirror: the server name",
         [](core::Config& c) {
             c.patcher.mirrors.front().name = "";
             c.app.server_name = "Zelk Online";
             // This is the one case that turns progress off, and so the one that expects the dock
             // to be hidden.
             c.ui.show_progress = false;
         },
         json({"1 mirror", "Zelk Online", "Unsigned list", "warn", false})},
        {"no server name: the application name",
         [](core::Config& c) {
             c.patcher.mirrors.front().name = "";
             // An absent server name here and an empty one in the next case must both be passed
             // over in favour of the application name.
             c.app.server_name.reset();
             c.app.name = "Zelk Test";
         },
         json({"1 mirror", "Zelk Test", "Unsigned list", "warn", true})},
        {"no names at all",
         [](core::Config& c) {
             c.patcher.mirrors.front().name = "";
             c.app.server_name = "";
             // With mirror, server and application all unnamed, the page falls back to its own
             // words, "Patch server".
             c.app.name = "";
         },
         json({"1 mirror", "Patch server", "Unsigned list", "warn", true})},
        {"a named mirror, signed",
         [&](core::Config& c) {
             c.patcher.mirrors.front().name = "Solo";
             // The key alone switches the foot from "Unsigned list" with "warn" to "Ed25519
             // signed" with "ok".
             c.patcher.signing_public_key = key;
         },
         json({"1 mirror", "Solo", "Ed25519 signed", "ok", true})},
        {"two mirrors: the lowest priority is the primary, ties in order",
         [](core::Config& c) {
             const std::string url = c.patcher.mirrors.front().url;
             // Priorities 5, 2 and 2: "Second" loses although it is listed first, and "First"
             // beats "Tied" only because it comes earlier. A sort that does not keep the order of
             // equals could pick the wrong one. All three share one address, so only the naming
             // differs.
             c.patcher.mirrors = {{"Second", url, 5}, {"First", url, 2}, {"Tied", url, 2}};
         },
         json({"3 mirrors", "First", "Unsigned list", "warn", true})},
    };
    for (const Decoration& decoration : cases) {
        // Names the case in each failure, since all cases run in one test.
        SCOPED_TRACE(decoration.name);
        test::TempDir game;
        core::Config config = test::window_config(game.path());
        decoration.configure(config);
        AppPage page(config);
        ASSERT_TRUE(page.started()) << page.failure();
        // The patch check ends start-up; by then every decoration is in place.
        auto ready = page.wait_for_play_sub("offline");
        ASSERT_TRUE(ready) << ready.error();
        EXPECT_EQ(page.decorations(),
                  decoration.expected);
    }
}

TEST(PageWindowTest, OperatorTextsStayTextAndIconsComeFromTheAllowList) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    core::Config config = test::window_config(game.path());
    config.app.version = "2.4.1";
    // The markup must appear on the page letter for letter. Were it inserted as HTML, the tags
    // would vanish from the text that is read back.
    config.app.server_name = "<i>Zelk</i>";
    // The key is the English text to replace. "constructor" is a property that plain JavaScript
    // objects inherit, so a careless lookup in a table of labels could mix it up with a configured
    // one.
    config.ui.labels = {{"Play", "Jouer"}, {"constructor", "never shown"}};
    config.ui.patch_notes = core::PatchNotes{"Winter <u>update</u>", {"<b>x</b>", "Fixed crashes"}};
    // The first button shows that the icon name is matched whatever its case, "Discord" giving
    // "#p-discord". The second tries to break out of an attribute through the icon name and must
    // end up with no icon at all. Its empty position becomes 50% by 50%.
    config.ui.custom_buttons = {
        {"Discord", std::nullopt, "Discord", "https://discord.example/zelk", {"10%", "20%"}},
        {"<img src=x>", std::nullopt, "p-play\" onclick=\"x", "https://example.test/", {"", ""}},
    };
    AppPage page(config);
    ASSERT_TRUE(page.started()) << page.failure();
    auto ready = page.wait_for_play_sub("offline");
    ASSERT_TRUE(ready) << ready.error();

    // The configured version "2.4.1" is shown with a "v" in front, and the server name keeps its
    // tags as text.
    EXPECT_EQ(page.operator_texts(),
              json({"Jouer", "v2.4.1", "v2.4.1", "<i>Zelk</i>", "<i>Zelk</i>", "<i>Zelk</i> · v2.4.1", "Version",
                    "v2.4.1"}));
    EXPECT_EQ(page.volume_display(), "none") << "no music configured: no volume control";
    EXPECT_EQ(page.patch_notes(),
              json({"Winter <u>update</u>", {"<b>x</b>", "Fixed crashes"}, 0, true, 0}));
    EXPECT_EQ(page.custom_buttons(),
              json({{"Discord", {"#p-discord"}, "https://discord.example/zelk", "10%", "20%", "hero", 0, false},
                    {"<img src=x>", json::array(), "https://example.test/", "50%", "50%", "hero", 0, false}}));
}

// The page's own media files, placed in the program's folder where the configuration names them.
std::string asset(const std::string& name) {
    // Read from the source tree, so the test needs that folder to be present where it runs.
    const auto bytes = test::read_file(std::filesystem::path(ZELK_SOURCE_DIR) / "ui" / "frontend" / "assets" / name);
    return std::string(bytes.begin(), bytes.end());
}

TEST(PageWindowTest, ConfiguredPicturesDecorateThePageAndMissingOnesAreLeftOut) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    core::Config config = test::window_config(game.path());
    config.ui.logo = "art/logo.png";
    config.ui.background = "art/background.jpg";
    // The middle picture is named here but not placed among the files below, so two of the three
    // highlights must remain.
    config.app.grid_images = std::vector<std::string>{"art/1.png", "art/missing.png", "art/2.png"};
    config.ui.mascot = core::Mascot{"art/1.png", "Hello <b>there</b>"};
    // "cart" is not among the page's icons, so the button has to use its picture instead.
    config.ui.custom_buttons = {{"Shop", "art/2.png", "cart", "https://shop.example/", {"30%", "40%"}}};
    AppPage::Options options;
    options.files = {{"art/logo.png", asset("logo.png")}, {"art/background.jpg", asset("background.jpg")},
                     {"art/1.png", asset("1.png")}, {"art/2.png", asset("2.png")}};
    AppPage page(config, options);
    ASSERT_TRUE(page.started()) << page.failure();
    auto ready = page.wait_for_play_sub("offline");
    ASSERT_TRUE(ready) << ready.error();
    // The pictures load on their own schedule, and the end of start-up does not promise that the
    // logo has arrived.
    auto logo = page.wait_for_logo();
    ASSERT_TRUE(logo) << logo.error();
    const json shown = page.pictures();
    EXPECT_EQ(shown["logo"], json({true, "none"})) << "the logo replaces the name once it has loaded";
    EXPECT_EQ(shown["backdrop"], json({"on", true, ""}));
    EXPECT_EQ(shown["highlights"], json::parse(R"([false, [["thumb", "preview", "", true], ["thumb", "preview", "", true]]])"))
        << "the picture that does not resolve is left out";
    EXPECT_EQ(shown["mascot"], json({false, false, "Hello <b>there</b>", true, "extras on"}));
    EXPECT_EQ(shown["button"], json::parse(R"([["Shop", 0, 1]])")) << "an icon outside the list: its image";

    // The highlights sit in the news sheet, so it has to be open before one of them can be
    // clicked.
    ASSERT_TRUE(page.click(Action::OpenNews));
    ASSERT_TRUE(page.click_first_highlight());
    // Both sheets are listed as open: the preview adds itself on top and does not replace the
    // news.
    EXPECT_EQ(page.preview(), json::parse(R"([["news", "image"], "Preview", true])"))
        << "the preview opens over the news sheet";
}

TEST(PageWindowTest, LongStatusIsCutAndKeepsCoreAndPlayInView) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    core::Config config = test::window_config(game.path());
    // The check fails on this address, and its error names it: a status of 2,000 characters and more.
    config.patcher.patch_list_url += "?" + std::string(2000, 'q');
    AppPage page(config);
    ASSERT_TRUE(page.started()) << page.failure();
    auto ready = page.wait_for_play_sub("offline");
    ASSERT_TRUE(ready) << ready.error();
    const json layout = page.status_layout();
    // Confirms that the long address really reached the status line. With a short status the
    // checks below would pass without proving anything.
    EXPECT_GT(layout["length"].get<int>(), 2000) << layout.dump();
    EXPECT_EQ(layout["cut"], true);
    EXPECT_EQ(layout["ellipsis"], "ellipsis");
    EXPECT_EQ(layout["play"], true);
    EXPECT_EQ(layout["core"], true);
    EXPECT_EQ(layout["verify"], true);
    // The width stays that of the window, so the long text has not stretched the page sideways.
    EXPECT_EQ(layout["pageWidth"], 853);
    EXPECT_EQ(layout["headline"], "32px") << "a window of at most 780 px height has the smaller headline";
}

TEST(PageWindowTest, HeadlineIsFullSizeInATallWindow) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    core::Config config = test::window_config(game.path());
    // Above the 780 px limit for the smaller headline, so 40px is expected here against 32px at
    // the usual height of 480.
    config.ui.layout.height = 800;
    AppPage page(config);
    ASSERT_TRUE(page.started()) << page.failure();
    // The height is compared together with the font size, because a window that came up shorter
    // would rightly show the smaller headline.
    EXPECT_EQ(json({page.inner_size()[1], page.headline_font_size()}), json({800, "40px"}));
}

TEST(PageWindowTest, ReducedMotionStopsRingTicksOrbsDotAndSegmentButNotTheBusyChips) {
    SKIP_WITHOUT_AUTOMATION();
    // The two reports differ in every entry but "busy": the blinking chips tell the player that
    // work is going on, so they keep blinking under reduced motion.
    const json moving = {{"reduced", false}, {"ring", "turn"}, {"ticks", "turn"}, {"orbs", {"drift", "drift", "drift"}},
                         {"dot", "pulse"}, {"segment", "segpulse"}, {"busy", "blink"}};
    const json still = {{"reduced", true}, {"ring", "none"}, {"ticks", "none"}, {"orbs", {"none", "none", "none"}},
                        {"dot", "none"}, {"segment", "none"}, {"busy", "blink"}};
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        test::TempDir game;
        // The toolkit's animation switch is what the web view reports as the wish for reduced motion.
        AppPage::Options options;
        // Handed over with the options so that it is in place when the program starts, which is
        // why each setting gets a window of its own.
        options.gtk_settings = std::string("[Settings]\ngtk-enable-animations=") + (reduced ? "false" : "true") + "\n";
        AppPage page(test::window_config(game.path()), options);
        ASSERT_TRUE(page.started()) << page.failure();
        // The report includes a segment's animation, so the segments, which the script builds,
        // must exist first.
        ASSERT_TRUE(page.wait_for_segments(24));
        EXPECT_EQ(page.animations(), reduced ? still : moving);
    }
}

// Each way of closing starts from a sheet that was just seen open or opened by a checked click, so
// an empty list afterwards means that this way worked.
TEST(PageWindowTest, SheetsCloseByTheirBackgroundByEscapeAndByTheirCross) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    AppPage page(test::window_config(game.path()));
    ASSERT_TRUE(page.started()) << page.failure();
    ASSERT_TRUE(page.click(Action::OpenNews));
    EXPECT_EQ(page.open_sheets(), json({"news"}));
    // The card is clicked before the background, while the sheet is open, to show that a click
    // inside the sheet does not count as one on the background around it.
    page.click_sheet_card(Sheet::News);
    EXPECT_EQ(page.open_sheets(), json({"news"})) << "a click on the card keeps the sheet";
    page.click_sheet_background(Sheet::News);
    EXPECT_EQ(page.open_sheets(), json::array()) << "a click on the dimmed background closes it";

    ASSERT_TRUE(page.click(Action::OpenVerify));
    EXPECT_EQ(page.open_sheets(), json({"verify"}));
    page.dispatch_escape();
    EXPECT_EQ(page.open_sheets(), json::array()) << "Escape closes it";

    ASSERT_TRUE(page.click(Action::OpenNews));
    ASSERT_TRUE(page.click_sheet_cross(Sheet::News));
    EXPECT_EQ(page.open_sheets(), json::array()) << "the cross closes it";
}

// An action name comes from the page's markup, which a theme can supply, so the name alone must
// not be enough to run something.
TEST(PageWindowTest, DisabledOrUnknownActionsDoNothing) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    AppPage page(test::window_config(game.path()));
    ASSERT_TRUE(page.started()) << page.failure();
    // Elements as a theme layout could carry them.
    page.add_action_elements(json::parse(R"([["off", "open-news", true], ["odd", "toString", false],
                                              ["proto", "__proto__", false], ["on", "open-news", false]])"));
    // "toString" and "__proto__" are found on any ordinary JavaScript object, so looking them up
    // in a table of actions without checking for own entries would return something. The clicks
    // themselves must succeed; only their effect must be missing.
    for (const char* id : {"off", "odd", "proto"}) {
        ASSERT_TRUE(page.click_element(id)) << id;
        EXPECT_EQ(page.sheet_shown(Sheet::News), false) << id;
    }
    // The counter-check: without it, the loop above would also pass if clicks on added elements
    // were not handled at all.
    ASSERT_TRUE(page.click_element("on"));
    EXPECT_EQ(page.sheet_shown(Sheet::News), true) << "the same action, not disabled, runs";
}

TEST(PageWindowTest, ContextMenuOnlyOnInputsAndCopyableValues) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    AppPage page(test::window_config(game.path()));
    ASSERT_TRUE(page.started()) << page.failure();
    // True means that the menu is held back. It stays available where a player may want to paste
    // or copy: the input, the verification summary and a file row. As pairs that each start with a
    // string, this braced list becomes a JSON object, so the elements are matched by name and not
    // by order.
    EXPECT_EQ(page.context_menu_suppressed(),
              json({{"brand name", true}, {"Play label", true}, {"headline", true}, {"width input", false},
                    {"verification summary", false}, {"file row", false}, {"status", true}}));
}

}  // namespace
}  // namespace zelk
