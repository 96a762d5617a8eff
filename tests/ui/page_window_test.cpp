// The page as the player sees it, in the real window: its start state, the state without
// the bridge, what the configuration puts on it, its layout at 853 x 480, motion, and the
// page-wide wiring of clicks, Escape and the context menu.

#include <gtest/gtest.h>

#include "support/page_session.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using nlohmann::json;
using test::PageSession;

#define SKIP_WITHOUT_AUTOMATION() \
    if (!test::automation_built()) GTEST_SKIP() << "built without the automation switch"

// The page's own markup as served, parsed into an inert document: the state the player sees
// before the script has changed anything.
constexpr const char* served_start_state = R"JS(
  const [done] = arguments;
  fetch('/index.html').then((r) => r.text()).then((html) => {
    const d = new DOMParser().parseFromString(html, 'text/html');
    const g = (id) => d.getElementById(id);
    const t = (id) => (g(id) ? g(id).textContent : null);
    const body = d.body.children;
    done({
      lang: d.documentElement.lang, charset: d.characterSet, title: d.title,
      styles: d.head.querySelectorAll('style').length, bodyStyles: d.body.querySelectorAll('style').length,
      lastScript: body[body.length - 1].outerHTML,
      remote: Array.from(d.querySelectorAll('[src],[href]')).map((e) => e.getAttribute('src') || e.getAttribute('href'))
        .filter((v) => /^(https?:)?\/\//i.test(v)).concat(/@import|url\(\s*['"]?(https?:)?\/\//i.test(html) ? ['css'] : []),
      sprite: Array.from(d.querySelectorAll('svg symbol')).map((s) => s.id),
      chips: ['login', 'char', 'map'].map((n) => [g('chip-' + n).className, t('val-' + n)]),
      clientHidden: g('chip-client').hidden,
      sheetsOn: Array.from(d.querySelectorAll('.sheet')).filter((s) => s.classList.contains('on')).map((s) => s.id),
      sheets: Array.from(d.querySelectorAll('.sheet')).map((s) => s.id),
      play: [t('play-label'), t('play-sub'), g('play').hasAttribute('disabled')],
      headline: g('htitle').innerHTML, tile: t('gc-state-val'), status: t('deploy-status'),
      core: [g('core-prog').className, t('c-pct'), t('c-lab')], locus: t('locus-name'),
      foot: [t('foot-client'), g('foot-client').className, t('foot-sign'), t('foot-mirrors'), t('foot-brand')],
      volume: [g('vol-range').min, g('vol-range').max, g('vol-range').value],
      hidden: ['brand-logo', 'patch-notes', 'mascot', 'mascot-bubble', 'highlights-wrap'].filter((id) => !g(id).hidden),
      social: Array.from(d.querySelectorAll('[data-social]')).map((b) => [b.dataset.social, b.title, b.hidden]),
      segments: g('seg').children.length, news: t('news-body'),
      acts: Array.from(d.querySelectorAll('[data-act]')).map((b) => b.dataset.act),
    });
  }, (e) => done({error: String(e)}));
)JS";

TEST(PageWindowTest, StartsInTheStartStateAt853By480WithNothingRemote) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    PageSession page(test::window_config(game.path()));
    ASSERT_TRUE(page.started()) << page.failure();
    EXPECT_EQ(page.eval("[innerWidth, innerHeight, document.documentElement.scrollWidth]"), json({853, 480, 853}));

    auto served = page.window().execute_async(served_start_state);
    ASSERT_TRUE(served) << served.error();
    const json& s = *served;
    ASSERT_FALSE(s.contains("error")) << s.dump();
    EXPECT_EQ(s["lang"], "en");
    EXPECT_EQ(s["charset"], "UTF-8");
    EXPECT_EQ(s["title"], "Zelk Patcher");
    EXPECT_EQ(s["styles"], 1);
    EXPECT_EQ(s["bodyStyles"], 0);
    EXPECT_EQ(s["lastScript"], R"(<script type="module" src="app.js"></script>)");
    EXPECT_EQ(s["remote"], json::array()) << "the page loads nothing from the network";
    EXPECT_EQ(s["sprite"], json({"p-play", "p-min", "p-close", "p-gear", "p-shield", "p-refresh", "p-folder",
                                 "p-check", "p-vol", "p-mute", "p-discord", "p-tiktok", "p-x", "p-link", "p-image",
                                 "p-globe", "p-forum", "p-user"}));
    EXPECT_EQ(s["chips"], json::parse(R"([["chip busy", "…"], ["chip busy", "…"], ["chip busy", "…"]])"));
    EXPECT_EQ(s["clientHidden"], true);
    EXPECT_EQ(s["sheets"], json({"sheet-news", "sheet-settings", "sheet-verify", "sheet-image"}));
    EXPECT_EQ(s["sheetsOn"], json::array());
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
    EXPECT_EQ(s["acts"], json({"open-news", "open-settings", "minimize", "close", "setup", "manual-patch", "mute",
                               "open-verify", "play", "close-sheet", "close-sheet", "pick-gamedir", "reset-cache",
                               "load-settings", "apply-settings", "close-sheet", "client-status", "run-verify",
                               "close-sheet"}));
    // The live page builds its 24 segments, and nothing opens a sheet.
    EXPECT_TRUE(page.wait_for("el('seg').children.length === 24"));
    EXPECT_EQ(page.eval("document.querySelectorAll('.sheet.on').length"), 0);
}

// The bridge is defined for the window's top frame only, so the page in a frame of its own
// window is the page opened outside the patcher.
TEST(PageWindowTest, WithoutTheBridgeSaysSoAndKeepsPlayDisabled) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    PageSession page(test::window_config(game.path()));
    ASSERT_TRUE(page.started()) << page.failure();
    auto framed = page.open_framed_page();
    ASSERT_TRUE(framed) << framed.error();
    const std::string inner = PageSession::framed_document;
    auto settled = page.wait_for(inner + ".getElementById('gc-state-val').textContent === 'No backend'");
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_EQ(page.eval("(() => { const d = " + inner + "; const t = (id) => d.getElementById(id).textContent;"
                        " return [d.defaultView.zelkHost === undefined, t('deploy-status'), t('play-label'),"
                        " t('play-sub'), d.getElementById('play').disabled, t('c-pct'), t('c-suffix'), t('c-lab'),"
                        " d.getElementById('core-prog').className, t('news-body'), t('gc-servers'),"
                        " d.getElementById('chip-login').className, t('val-login')]; })()"),
              json({true, "Not running inside the patcher shell.", "Play", "unavailable", true, "·", "", "no shell", "",
                    "No backend connection.", "unknown", "chip", "—"}));
}

struct Decoration {
    const char* name;
    std::function<void(core::Config&)> configure;
    json expected;  // [foot-mirrors, locus-name, foot-sign text, its class, console shown]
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
             c.ui.show_progress = false;
         },
         json({"1 mirror", "Zelk Online", "Unsigned list", "warn", false})},
        {"no server name: the application name",
         [](core::Config& c) {
             c.patcher.mirrors.front().name = "";
             c.app.server_name.reset();
             c.app.name = "Zelk Test";
         },
         json({"1 mirror", "Zelk Test", "Unsigned list", "warn", true})},
        {"no names at all",
         [](core::Config& c) {
             c.patcher.mirrors.front().name = "";
             c.app.server_name = "";
             c.app.name = "";
         },
         json({"1 mirror", "Patch server", "Unsigned list", "warn", true})},
        {"a named mirror, signed",
         [&](core::Config& c) {
             c.patcher.mirrors.front().name = "Solo";
             c.patcher.signing_public_key = key;
         },
         json({"1 mirror", "Solo", "Ed25519 signed", "ok", true})},
        {"two mirrors: the lowest priority is the primary, ties in order",
         [](core::Config& c) {
             const std::string url = c.patcher.mirrors.front().url;
             c.patcher.mirrors = {{"Second", url, 5}, {"First", url, 2}, {"Tied", url, 2}};
         },
         json({"3 mirrors", "First", "Unsigned list", "warn", true})},
    };
    for (const Decoration& decoration : cases) {
        SCOPED_TRACE(decoration.name);
        test::TempDir game;
        core::Config config = test::window_config(game.path());
        decoration.configure(config);
        PageSession page(config);
        ASSERT_TRUE(page.started()) << page.failure();
        // The patch check ends start-up; by then every decoration is in place.
        auto ready = page.wait_for("text('play-sub') === 'offline'");
        ASSERT_TRUE(ready) << ready.error();
        EXPECT_EQ(page.eval("[text('foot-mirrors'), text('locus-name'), text('foot-sign'), cls('foot-sign'),"
                            " getComputedStyle(el('console')).display !== 'none']"),
                  decoration.expected);
    }
}

TEST(PageWindowTest, OperatorTextsStayTextAndIconsComeFromTheAllowList) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    core::Config config = test::window_config(game.path());
    config.app.version = "2.4.1";
    config.app.server_name = "<i>Zelk</i>";
    config.ui.labels = {{"Play", "Jouer"}, {"constructor", "never shown"}};
    config.ui.patch_notes = core::PatchNotes{"Winter <u>update</u>", {"<b>x</b>", "Fixed crashes"}};
    config.ui.custom_buttons = {
        {"Discord", std::nullopt, "Discord", "https://discord.example/zelk", {"10%", "20%"}},
        {"<img src=x>", std::nullopt, "p-play\" onclick=\"x", "https://example.test/", {"", ""}},
    };
    PageSession page(config);
    ASSERT_TRUE(page.started()) << page.failure();
    auto ready = page.wait_for("text('play-sub') === 'offline'");
    ASSERT_TRUE(ready) << ready.error();

    EXPECT_EQ(page.eval("[text('play-label'), text('bver'), text('gc-version'), text('eyebrow'), text('brand-name'),"
                        " text('foot-brand'), text('deploy-right-k'), text('deploy-right-v')]"),
              json({"Jouer", "v2.4.1", "v2.4.1", "<i>Zelk</i>", "<i>Zelk</i>", "<i>Zelk</i> · v2.4.1", "Version",
                    "v2.4.1"}));
    EXPECT_EQ(page.eval("getComputedStyle(el('vol')).display"), "none") << "no music configured: no volume control";
    EXPECT_EQ(page.eval("[text('notes-title'), Array.from(el('notes-list').children).map((li) => li.textContent),"
                        " el('patch-notes').querySelectorAll('b, u').length, el('extras').classList.contains('on'),"
                        " document.querySelectorAll('.hero i, #brand-name i').length]"),
              json({"Winter <u>update</u>", {"<b>x</b>", "Fixed crashes"}, 0, true, 0}));
    EXPECT_EQ(page.eval("Array.from(document.querySelectorAll('.custom-btn')).map((b) => [b.textContent,"
                        " Array.from(b.querySelectorAll('use')).map((u) => u.getAttribute('href')), b.dataset.url,"
                        " b.style.left, b.style.top, b.parentElement.className, b.querySelectorAll('img').length,"
                        " b.hasAttribute('onclick')])"),
              json({{"Discord", {"#p-discord"}, "https://discord.example/zelk", "10%", "20%", "hero", 0, false},
                    {"<img src=x>", json::array(), "https://example.test/", "50%", "50%", "hero", 0, false}}));
}

// The page's own media files, placed in the program's folder where the configuration names them.
std::string asset(const std::string& name) {
    const auto bytes = test::read_file(std::filesystem::path(ZELK_SOURCE_DIR) / "ui" / "frontend" / "assets" / name);
    return std::string(bytes.begin(), bytes.end());
}

TEST(PageWindowTest, ConfiguredPicturesDecorateThePageAndMissingOnesAreLeftOut) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    core::Config config = test::window_config(game.path());
    config.ui.logo = "art/logo.png";
    config.ui.background = "art/background.jpg";
    config.app.grid_images = std::vector<std::string>{"art/1.png", "art/missing.png", "art/2.png"};
    config.ui.mascot = core::Mascot{"art/1.png", "Hello <b>there</b>"};
    config.ui.custom_buttons = {{"Shop", "art/2.png", "cart", "https://shop.example/", {"30%", "40%"}}};
    PageSession::Options options;
    options.files = {{"art/logo.png", asset("logo.png")}, {"art/background.jpg", asset("background.jpg")},
                     {"art/1.png", asset("1.png")}, {"art/2.png", asset("2.png")}};
    PageSession page(config, options);
    ASSERT_TRUE(page.started()) << page.failure();
    auto ready = page.wait_for("text('play-sub') === 'offline' && !el('brand-logo').hidden");
    ASSERT_TRUE(ready) << ready.error();
    const json shown = page.eval(
        "({logo: [el('brand-logo').naturalWidth > 0, getComputedStyle(el('brand-name')).display],"
        " backdrop: [cls('bg-image'), el('bg-image').naturalWidth > 0, cls('bg-video')],"
        " highlights: [el('highlights-wrap').hidden, Array.from(el('highlights').children).map((b) =>"
        "  [b.className, b.dataset.act, b.dataset.label, b.querySelector('img').naturalWidth > 0])],"
        " mascot: [el('mascot').hidden, el('mascot-bubble').hidden, text('mascot-bubble'),"
        "  el('mascot-img').naturalWidth > 0 || el('mascot-img').getAttribute('src') !== null, cls('extras')],"
        " button: Array.from(document.querySelectorAll('.custom-btn')).map((b) => [b.textContent,"
        "  b.querySelectorAll('use').length, b.querySelectorAll('img').length])})");
    EXPECT_EQ(shown["logo"], json({true, "none"})) << "the logo replaces the name once it has loaded";
    EXPECT_EQ(shown["backdrop"], json({"on", true, ""}));
    EXPECT_EQ(shown["highlights"], json::parse(R"([false, [["thumb", "preview", "", true], ["thumb", "preview", "", true]]])"))
        << "the picture that does not resolve is left out";
    EXPECT_EQ(shown["mascot"], json({false, false, "Hello <b>there</b>", true, "extras on"}));
    EXPECT_EQ(shown["button"], json::parse(R"([["Shop", 0, 1]])")) << "an icon outside the list: its image";

    ASSERT_TRUE(page.window().click("[data-act=open-news]"));
    ASSERT_TRUE(page.window().click("#highlights .thumb"));
    EXPECT_EQ(page.eval("[Array.from(document.querySelectorAll('.sheet.on')).map((s) => s.id), text('image-title'),"
                        " el('image-full').getAttribute('src') === el('highlights').firstElementChild.dataset.src]"),
              json::parse(R"([["sheet-news", "sheet-image"], "Preview", true])"))
        << "the preview opens over the news sheet";
}

TEST(PageWindowTest, LongStatusIsCutAndKeepsCoreAndPlayInView) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    core::Config config = test::window_config(game.path());
    // The check fails on this address, and its error names it: a status of 2,000 characters and more.
    config.patcher.patch_list_url += "?" + std::string(2000, 'q');
    PageSession page(config);
    ASSERT_TRUE(page.started()) << page.failure();
    auto ready = page.wait_for("text('play-sub') === 'offline'");
    ASSERT_TRUE(ready) << ready.error();
    const json layout = page.eval(
        "(() => { const box = (id) => el(id).getBoundingClientRect(); const s = el('deploy-status');"
        " const inView = (r) => r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;"
        " return {length: s.textContent.length, cut: s.scrollWidth > s.clientWidth,"
        "  ellipsis: getComputedStyle(s).textOverflow, play: inView(box('play')), core: inView(box('core-prog')),"
        "  verify: inView(document.querySelector('[data-act=open-verify]').getBoundingClientRect()),"
        "  pageWidth: document.documentElement.scrollWidth, headline: getComputedStyle(el('htitle')).fontSize}; })()");
    EXPECT_GT(layout["length"].get<int>(), 2000) << layout.dump();
    EXPECT_EQ(layout["cut"], true);
    EXPECT_EQ(layout["ellipsis"], "ellipsis");
    EXPECT_EQ(layout["play"], true);
    EXPECT_EQ(layout["core"], true);
    EXPECT_EQ(layout["verify"], true);
    EXPECT_EQ(layout["pageWidth"], 853);
    EXPECT_EQ(layout["headline"], "32px") << "a window of at most 780 px height has the smaller headline";
}

TEST(PageWindowTest, HeadlineIsFullSizeInATallWindow) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    core::Config config = test::window_config(game.path());
    config.ui.layout.height = 800;
    PageSession page(config);
    ASSERT_TRUE(page.started()) << page.failure();
    EXPECT_EQ(page.eval("[innerHeight, getComputedStyle(el('htitle')).fontSize]"), json({800, "40px"}));
}

// Which of the page's moving parts animate, with the spinning ring, a busy chip and a
// pulsing segment in place.
constexpr const char* animations = R"JS(
  (() => {
    el('core-prog').classList.add('spin');
    el('seg').firstElementChild.className = 'cur';
    const chip = document.createElement('span');
    chip.className = 'chip busy';
    chip.innerHTML = '<span class="dot"></span>';
    el('nav').appendChild(chip);
    const name = (e) => getComputedStyle(e).animationName;
    return {reduced: matchMedia('(prefers-reduced-motion: reduce)').matches, ring: name(el('core-prog')),
      ticks: name(document.querySelector('.ticks')), orbs: Array.from(document.querySelectorAll('.orb')).map(name),
      dot: name(document.querySelector('.pulse-dot')), segment: name(el('seg').firstElementChild),
      busy: name(chip.firstElementChild)};
  })()
)JS";

TEST(PageWindowTest, ReducedMotionStopsRingTicksOrbsDotAndSegmentButNotTheBusyChips) {
    SKIP_WITHOUT_AUTOMATION();
    const json moving = {{"reduced", false}, {"ring", "turn"}, {"ticks", "turn"}, {"orbs", {"drift", "drift", "drift"}},
                         {"dot", "pulse"}, {"segment", "segpulse"}, {"busy", "blink"}};
    const json still = {{"reduced", true}, {"ring", "none"}, {"ticks", "none"}, {"orbs", {"none", "none", "none"}},
                        {"dot", "none"}, {"segment", "none"}, {"busy", "blink"}};
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        test::TempDir game;
        // The toolkit's animation switch is what the web view reports as the wish for reduced motion.
        PageSession::Options options;
        options.gtk_settings = std::string("[Settings]\ngtk-enable-animations=") + (reduced ? "false" : "true") + "\n";
        PageSession page(test::window_config(game.path()), options);
        ASSERT_TRUE(page.started()) << page.failure();
        ASSERT_TRUE(page.wait_for("el('seg').children.length === 24"));
        EXPECT_EQ(page.eval(animations), reduced ? still : moving);
    }
}

TEST(PageWindowTest, SheetsCloseByTheirBackgroundByEscapeAndByTheirCross) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    PageSession page(test::window_config(game.path()));
    ASSERT_TRUE(page.started()) << page.failure();
    const std::string open_sheets = "Array.from(document.querySelectorAll('.sheet.on')).map((s) => s.id)";
    const auto click_on = [&](const std::string& element) {
        return page.eval("(" + element + ").dispatchEvent(new MouseEvent('click', {bubbles: true}))");
    };

    ASSERT_TRUE(page.window().click("[data-act=open-news]"));
    EXPECT_EQ(page.eval(open_sheets), json({"sheet-news"}));
    click_on("document.querySelector('#sheet-news .card')");
    EXPECT_EQ(page.eval(open_sheets), json({"sheet-news"})) << "a click on the card keeps the sheet";
    click_on("el('sheet-news')");
    EXPECT_EQ(page.eval(open_sheets), json::array()) << "a click on the dimmed background closes it";

    ASSERT_TRUE(page.window().click("[data-act=open-verify]"));
    EXPECT_EQ(page.eval(open_sheets), json({"sheet-verify"}));
    page.eval("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
    EXPECT_EQ(page.eval(open_sheets), json::array()) << "Escape closes it";

    ASSERT_TRUE(page.window().click("[data-act=open-news]"));
    ASSERT_TRUE(page.window().click("#sheet-news [data-act=close-sheet]"));
    EXPECT_EQ(page.eval(open_sheets), json::array()) << "the cross closes it";
}

TEST(PageWindowTest, DisabledOrUnknownActionsDoNothing) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    PageSession page(test::window_config(game.path()));
    ASSERT_TRUE(page.started()) << page.failure();
    // Elements as a theme layout could carry them.
    page.eval("[['off', 'open-news', true], ['odd', 'toString', false], ['proto', '__proto__', false],"
              " ['on', 'open-news', false]].forEach(([id, act, off], i) => { const s = document.createElement('span');"
              " s.id = id; s.dataset.act = act; if (off) s.setAttribute('disabled', ''); s.textContent = id;"
              " s.style.cssText = `position:fixed;left:300px;top:${200 + 24 * i}px;z-index:5`;"
              " document.body.appendChild(s); })");
    const std::string news_open = "el('sheet-news').classList.contains('on')";
    for (const char* id : {"#off", "#odd", "#proto"}) {
        ASSERT_TRUE(page.window().click(id)) << id;
        EXPECT_EQ(page.eval(news_open), false) << id;
    }
    ASSERT_TRUE(page.window().click("#on"));
    EXPECT_EQ(page.eval(news_open), true) << "the same action, not disabled, runs";
}

TEST(PageWindowTest, ContextMenuOnlyOnInputsAndCopyableValues) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    PageSession page(test::window_config(game.path()));
    ASSERT_TRUE(page.started()) << page.failure();
    page.eval("(() => { const f = document.createElement('div'); f.className = 'file'; f.id = 'a-file';"
              " f.innerHTML = '<span id=\"in-file\">x</span>'; el('ver-files').appendChild(f); })()");
    const json suppressed = page.eval(
        "['brand-name', 'play-label', 'htitle', 'set-w', 'ver-summary', 'in-file', 'deploy-status'].map((id) =>"
        " !el(id).dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true})))");
    EXPECT_EQ(suppressed, json({true, true, true, false, false, false, true}));
}

}  // namespace
}  // namespace zelk
